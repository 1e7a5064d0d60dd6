// The collection on a PostgreSQL server shared with another user (here the command-line
// companion): edits seen after a click, the question before overwriting, a lost connection.

#include "TestSupport.h"
#include "Unit1.h"
#include "platform/PgBackend.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace testsupport;

class ServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        qputenv("VAROZIDI_TEST_ENGINE", "postgresql");
        VAROZIDI_REQUIRE_ENGINE();
    }
    void anEditElsewhereShowsAfterAClick_data();
    void anEditElsewhereShowsAfterAClick();
    void concurrentSaveAsksAndKeepsEveryText_data();
    void concurrentSaveAsksAndKeepsEveryText();
    void lostConnectionIsReportedAndTheNextActionReconnects_data();
    void lostConnectionIsReportedAndTheNextActionReconnects();
    void refusedServerIsNamedWithoutItsPassword();
};

namespace {

const QList<Row> kRows{{"SQL", "Top", "SELECT 1;"}, {"Go", "Main", "package main"}};

CliRun cli(const QStringList& args, const QByteArray& input = {}) {
    return runCli(QStringList{"--database", serverUri()} + args, input);
}

void show(Started& s, const QString& language, int title) {
    clickRow(s->ListBox1, s->ListBox1->IndexOf(language));
    clickRow(s->ListBox2, title);
}

} // namespace

void ServerTest::anEditElsewhereShowsAfterAClick_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("titles"); // of SQL, after the click
    QTest::addColumn<QString>("body");       // of the first SQL title, after the click
    QTest::newRow("edit") << QStringList{"edit", "1"} << QStringList{"Top"} << "changed";
    QTest::newRow("add") << QStringList{"add", "--language", "sql", "--title", "New"}
                         << QStringList{"Top", "New"} << "SELECT 1;";
}

void ServerTest::anEditElsewhereShowsAfterAClick() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, titles);
    QFETCH(QString, body);
    Started s(kRows);
    show(s, "SQL", 0);
    QCOMPARE(cli(args, "changed").status, 0);
    show(s, "Go", 0);
    show(s, "SQL", 0);
    QCOMPARE(entries(s->ListBox2), titles);
    QCOMPARE(s->SynEdit1->Text(), body);
    QVERIFY(s.dialogs.asked().isEmpty());
}

void ServerTest::concurrentSaveAsksAndKeepsEveryText_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("stored");  // the body of row 1 afterwards
    QTest::addColumn<bool>("panelShown"); // the new-snippet panel, pre-filled
    QTest::newRow("overwrite") << mrYes << "mine" << false;
    QTest::newRow("keep the server's") << mrNo << "theirs" << false;
    QTest::newRow("save as new") << mrCancel << "theirs" << true;
}

void ServerTest::concurrentSaveAsksAndKeepsEveryText() {
    QFETCH(int, answer);
    QFETCH(QString, stored);
    QFETCH(bool, panelShown);
    Started s(kRows);
    show(s, "SQL", 0);
    QCOMPARE(cli({"edit", "1"}, "theirs").status, 0);
    s->SynEdit1->SetLinesText("mine");
    s.dialogs.answer(answer);
    QTest::mouseClick(s->ToolButton5, Qt::LeftButton);

    QCOMPARE(s.dialogs.asked().size(), 1);
    const MessageDlgRequest asked = s.dialogs.asked().first();
    QVERIFY2(asked.text.startsWith("The snippet \"Top\" was changed on the server"),
             qPrintable(asked.text));
    QCOMPARE(asked.buttons, TMsgDlgButtons(mbYes | mbNo | mbCancel));
    QCOMPARE(s.rows().first().body, stored);
    QCOMPARE(s->SynEdit1->Text(), QString("mine"));
    QCOMPARE(s->Panel3->isVisible(), panelShown);
    if (panelShown) {
        QCOMPARE(s->Edit1->text(), QString("SQL"));
        QCOMPARE(s->Edit2->text(), QString("Top"));
        QTest::mouseClick(s->Button1, Qt::LeftButton);
        QCOMPARE(s.rows().size(), 3);
        QCOMPARE(s.rows().last().body, QString("mine"));
    }
    // Saving again asks no more once the text went in; after "keep theirs" it asks again.
    s.dialogs.clear();
    s.dialogs.answer(mrNo);
    QTest::mouseClick(s->ToolButton5, Qt::LeftButton);
    QCOMPARE(s.dialogs.asked().size(), answer == mrNo ? 1 : 0);
}

void ServerTest::lostConnectionIsReportedAndTheNextActionReconnects_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("save") << "save";
    QTest::newRow("show") << "show";
}

void ServerTest::lostConnectionIsReportedAndTheNextActionReconnects() {
    QFETCH(QString, action);
    Started s(kRows);
    show(s, "SQL", 0);
    s->SynEdit1->SetLinesText("typed");
    execSql(serverUri(), "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                         "application_name = 'varozidi' AND pid <> pg_backend_pid()");
    const auto act = [&] {
        if (action == "save")
            QTest::mouseClick(s->ToolButton5, Qt::LeftButton);
        else
            clickRow(s->ListBox1, s->ListBox1->IndexOf("Go"));
    };
    s.dialogs.answer(mrNo); // "show" asks first whether to save the change
    act();
    const auto errors = [&s] {
        QList<MessageDlgRequest> out;
        for (const auto& r : s.dialogs.asked())
            if (r.kind == TMsgDlgType::mtError)
                out.append(r);
        return out;
    };
    QCOMPARE(errors().size(), 1);
    QVERIFY2(errors().first().text.contains(varozidi::ado::ServerName(serverUri())),
             qPrintable(errors().first().text));
    QCOMPARE(s->SynEdit1->Text(), QString("typed"));
    s.dialogs.clear();
    s.dialogs.answer(mrNo);
    act();
    QVERIFY(errors().isEmpty());
    if (action == "save")
        QCOMPARE(s.rows().first().body, QString("typed"));
    else
        QCOMPARE(entries(s->ListBox2), QStringList{"Main"});
}

void ServerTest::refusedServerIsNamedWithoutItsPassword() {
    qputenv("VAROZIDI_TEST_ENGINE", "sqlite");
    const QByteArray settings = "[DATABASE]\nURI=postgresql://ann:s3cret@127.0.0.1:1/snippets\n";
    Started s(kRows, {{"Tessel.ini", settings}});
    qputenv("VAROZIDI_TEST_ENGINE", "postgresql");
    QCOMPARE(s.dialogs.asked().size(), 1);
    const QString text = s.dialogs.asked().first().text;
    QVERIFY2(text.contains("\"ann@127.0.0.1:1/snippets\"") && !text.contains("s3cret"),
             qPrintable(text));
    QCOMPARE(s->SynEdit1->Text(), QString::fromUtf8(kWelcome));
    QCOMPARE(s->ListBox1->Count(), 0);
}

QTEST_MAIN(ServerTest)
#include "tst_server.moc"
