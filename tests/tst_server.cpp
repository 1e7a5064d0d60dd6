// SPDX-License-Identifier: GPL-3.0-or-later
// The collection on a PostgreSQL server shared with another user (here the command-line
// companion): edits seen after a click, the question before overwriting, a lost connection.

#include "TestSupport.h"
#include "data/collection/Collection.h"
#include "data/collection/DatabaseChoice.h"
#include "data/engines/postgresql/PgBackend.h"
#include "data/store/ADODB.h"
#include "window/Unit1.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QToolButton>
#include <QtTest>

using namespace testsupport;

Q_DECLARE_METATYPE(QList<testsupport::Row>)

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
    void missingDatabaseIsNamedSo();
    void serverWithoutTrigramsIsNamedSo();
    void connectionFailuresNameTheirCause_data();
    void connectionFailuresNameTheirCause();
    void importFillsTheServer_data();
    void importFillsTheServer();
    void backupAndRestoreKeepEveryRow();
    void idsPast32BitsWork_data();
    void idsPast32BitsWork();
    void editPostChecksTheVersionInTheWrite_data();
    void editPostChecksTheVersionInTheWrite();
    void setupMakesTheTableOnlyWhereNoneIs_data();
    void setupMakesTheTableOnlyWhereNoneIs();
    void collectionChosenByArgumentThenSettings_data();
    void collectionChosenByArgumentThenSettings();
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

void ServerTest::missingDatabaseIsNamedSo() {
    const QString uri = QString(serverUri()).replace("/postgres", "/nosuchdb");
    const CliRun run = runCli({"--database", uri, "list"});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("no such database") && !run.err.contains("cannot be reached"),
             run.err.constData());
}

// The set-up cannot make the table there; the programs then name what it lacks, not the table.
void ServerTest::serverWithoutTrigramsIsNamedSo() {
    const QString uri = serverUriWithout("pg_trgm");
    if (uri.isEmpty())
        QSKIP("no server without pg_trgm can be made here");
    QProcess setup;
    setup.start(QStringLiteral(VAROZIDI_BINARY_DIR "/varozidi-setup"), {"--database", uri});
    QVERIFY(setup.waitForFinished(30000));
    QCOMPARE(setup.exitCode(), 1);
    QVERIFY(setup.readAllStandardError().contains("pg_trgm"));
    const CliRun run = runCli({"--database", uri, "list"});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("lacks the extension pg_trgm"), run.err.constData());
    qputenv("VAROZIDI_TEST_ENGINE", "sqlite");
    Started s(kRows, {{"Tessel.ini", "[DATABASE]\nURI=" + uri.toUtf8() + "\n"}});
    qputenv("VAROZIDI_TEST_ENGINE", "postgresql");
    QCOMPARE(s.dialogs.asked().size(), 1);
    QVERIFY2(s.dialogs.asked().first().text.contains("lacks the extension pg_trgm"),
             qPrintable(s.dialogs.asked().first().text));
}

void ServerTest::connectionFailuresNameTheirCause_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("cause"); // what each tool must say; none where it works
    const QString right = passwordUserUri(kServerPassword);
    const QString refused = "refused the user name or password";
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QString port = QString::number(QUrl(right).port());
    QTest::newRow("right password") << right << "";
    QTest::newRow("wrong password") << passwordUserUri("Wrong-Pass-77") << refused;
    QTest::newRow("wrong password with % and @") << passwordUserUri("Wr%ng@Pass:77") << refused;
    QTest::newRow("no password") << passwordUserUri({}) << refused;
    QTest::newRow("wrong password as a parameter")
        << passwordUserUri({}) + "?password=Wrong-Pass-77" << refused;
    QTest::newRow("missing database")
        << QString(right).replace("/postgres", "/nosuchdb") << "no such database";
    QTest::newRow("unknown user") << QString(right).replace("pwuser:", "ghost:")
                                  << "role \"ghost\" does not exist";
    QTest::newRow("nothing listening on the port")
        << QString(right).replace(':' + port + '/', QString(":%1/").arg(probe.serverPort()))
        << "cannot be reached";
}

void ServerTest::connectionFailuresNameTheirCause() {
    QFETCH(QString, uri);
    QFETCH(QString, cause);
    DataHome home;
    QProcess setup;
    setup.start(VAROZIDI_BINARY_DIR "/varozidi-setup", {"--database", uri});
    QVERIFY(setup.waitForFinished(30000));
    const CliRun list = runCli({"--database", uri, "list"});
    qputenv("VAROZIDI_TEST_ENGINE", "sqlite");
    Started s(kRows, {{"Tessel.ini", "[DATABASE]\nURI=" + uri.toUtf8() + "\n"}});
    qputenv("VAROZIDI_TEST_ENGINE", "postgresql");
    QString window;
    for (const auto& box : s.dialogs.asked())
        window += box.text + '\n';
    // What each says, how often it fails (once, the window), and its exit status on failure.
    const QList<std::pair<CliRun, int>> runs{
        {list, 2},
        {{setup.exitCode(), {}, setup.readAllStandardError()}, 1},
        {{int(s.dialogs.asked().size()), {}, window.toUtf8()}, 1}};
    for (const auto& [run, failed] : runs) {
        const QString err = QString::fromUtf8(run.err);
        QCOMPARE(run.status, cause.isEmpty() ? 0 : failed);
        QVERIFY2(err.contains(cause) && err.count('\n') == (cause.isEmpty() ? 0 : 1),
                 qPrintable(err));
        QVERIFY2(!err.contains("Pass-") && !err.contains("Pass:77"), qPrintable(err));
        if (!cause.contains("reached"))
            QVERIFY2(!err.contains("cannot be reached"), qPrintable(err));
    }
}

void ServerTest::importFillsTheServer_data() {
    QTest::addColumn<QString>("kind"); // of what is imported
    QTest::addColumn<QList<Row>>("before");
    QTest::addColumn<QList<qint64>>("ids");
    QTest::newRow("local collection, into an empty table")
        << "file" << QList<Row>{} << QList<qint64>{5, 9};
    QTest::newRow("JSON export, into an empty table")
        << "json" << QList<Row>{} << QList<qint64>{5, 9};
    QTest::newRow("JSON export, after rows there") << "json" << kRows << QList<qint64>{3, 4};
}

void ServerTest::importFillsTheServer() {
    QFETCH(QString, kind);
    QFETCH(QList<Row>, before);
    QFETCH(QList<qint64>, ids);
    DataHome home;
    // The local collection, numbered 5 and 9 by what was deleted there over the years.
    const QString local = home.dataDir() + "varozidi.mdb";
    makeDatabase(local, {{"C", "a", "x"}, {"C", "b", "y"}, {"C", "c", "z"}});
    execSql(local, "UPDATE varozidi SET ID = ID * 4 + 1 WHERE ID IN (1, 2); "
                   "DELETE FROM varozidi WHERE ID = 3");
    QString source = local;
    if (kind == "json") {
        source = home.root() + "export.json";
        QCOMPARE(runCli({"--data-dir", home.dataDir(), "export", source}).status, 0);
    }
    resetServerTable(before);
    const CliRun run = cli({"import", "--json", source});
    QVERIFY2(run.status == 0, run.err.constData());
    QList<StoredRow> expected = readRows(serverUri()).mid(0, before.size());
    expected += {ids[0], "C", "a", "x"};
    expected += {ids[1], "C", "b", "y"};
    QCOMPARE(readRows(serverUri()), expected);
    // The numbering goes on after them.
    QCOMPARE(cli({"add", "--language", "C", "--title", "d"}, "w").out,
             QByteArray::number(ids[1] + 1) + "\n");
}

void ServerTest::backupAndRestoreKeepEveryRow() {
    Started s(kRows);
    QTest::mouseClick(s->ToolButton9, Qt::LeftButton);
    QVERIFY(s.dialogs.asked().isEmpty());
    const QString backup = s.home.root() + "KZQBackups/Varozidi/Varozidi.mdb";
    QCOMPARE(readRows(backup), s.rows());
    // Changed by someone else after the backup; the restore puts back every row as it was.
    const QList<StoredRow> saved = s.rows();
    QCOMPARE(cli({"edit", "1"}, "later").status, 0);
    QCOMPARE(cli({"remove", "2"}).status, 0);
    QCOMPARE(cli({"add", "--language", "Rust", "--title", "New"}, "fn").status, 0);
    s.dialogs.answer(mrYes);
    QTest::mouseClick(s->ToolButton8, Qt::LeftButton);
    QCOMPARE(s.dialogs.asked().size(), 1);
    QCOMPARE(s.rows(), saved);
    QCOMPARE(entries(s->ListBox1), (QStringList{"SQL", "Go"}));
    // New rows are numbered after every ID the server gave, as in the file.
    QCOMPARE(cli({"add", "--language", "Go", "--title", "After"}, "x").out, QByteArray("4\n"));
}

void ServerTest::idsPast32BitsWork_data() {
    QTest::addColumn<qint64>("id");
    QTest::newRow("just past 2^31") << qint64(2147483648);
    QTest::newRow("near 2^63") << qint64(9223372036854775000);
}

void ServerTest::idsPast32BitsWork() {
    QFETCH(qint64, id);
    Started s(kRows);
    execSql(serverUri(), QString("UPDATE varozidi SET \"ID\" = %1 WHERE \"ID\" = 2").arg(id));
    show(s, "Go", 0);
    QCOMPARE(s->CurrentSnippitID, id);
    QCOMPARE(s->SynEdit1->Text(), QString("package main"));
    s->SynEdit1->SetLinesText("package other");
    QTest::mouseClick(s->ToolButton5, Qt::LeftButton);
    QVERIFY(s.dialogs.asked().isEmpty());
    QCOMPARE(s.rows().last(), (StoredRow{id, "Go", "Main", "package other"}));
}

void ServerTest::editPostChecksTheVersionInTheWrite_data() {
    QTest::addColumn<QString>("between"); // SQL another user runs between reading and writing
    QTest::addColumn<QString>("fails");   // what the post says; empty: it writes
    QTest::addColumn<QString>("body");    // of row 1 afterwards; empty: it is gone
    QTest::newRow("nothing") << ""
                             << ""
                             << "mine";
    QTest::newRow("changed") << "UPDATE varozidi SET \"Body\" = 'theirs' WHERE \"ID\" = 1"
                             << "changed by another user"
                             << "theirs";
    QTest::newRow("deleted") << "DELETE FROM varozidi WHERE \"ID\" = 1"
                             << "deleted by another user"
                             << "";
}

void ServerTest::editPostChecksTheVersionInTheWrite() {
    QFETCH(QString, between);
    QFETCH(QString, fails);
    QFETCH(QString, body);
    resetServerTable(kRows);
    TADOConnection connection;
    connection.setConnectionString(connectionStringFor(serverUri()));
    TADOTable table;
    table.setConnection(&connection);
    table.setTableName("varozidi");
    table.Open();
    const QString version = table.RowVersion();
    QVERIFY(!version.isEmpty());
    table.Edit();
    table.setExpectedVersion(version);
    table.FieldByName("Body").setAsString("mine");
    if (!between.isEmpty())
        execSql(serverUri(), between);
    QString said;
    try {
        table.Post();
    } catch (const std::exception& e) {
        said = QString::fromUtf8(e.what());
    }
    QVERIFY2(fails.isEmpty() ? said.isEmpty() : said.contains(fails), qPrintable(said));
    QCOMPARE(table.GetState(), TADOTable::State::dsBrowse);
    const QList<StoredRow> rows = readRows(serverUri());
    QCOMPARE(rows.first().id == 1 ? rows.first().body : QString(), body);
}

void ServerTest::setupMakesTheTableOnlyWhereNoneIs_data() {
    QTest::addColumn<QString>("before"); // SQL run on the server first
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("after"); // what the table named varozidi holds then
    QTest::newRow("empty database") << "DROP TABLE IF EXISTS varozidi" << 0 << "created "
                                    << "0";
    QTest::newRow("snippet table there") << "" << 0 << "kept "
                                         << "2";
    QTest::newRow("another table of that name")
        << "DROP TABLE IF EXISTS varozidi; CREATE TABLE varozidi (id int, note text); "
           "INSERT INTO varozidi VALUES (1, 'mine')"
        << 1 << "that is not a snippet table (its fields: id integer, note text)"
        << "1";
}

void ServerTest::setupMakesTheTableOnlyWhereNoneIs() {
    QFETCH(QString, before);
    QFETCH(int, status);
    QFETCH(QString, says);
    QFETCH(QString, after);
    DataHome home;
    resetServerTable(kRows);
    if (!before.isEmpty())
        execSql(serverUri(), before);
    QProcess setup;
    setup.start(VAROZIDI_BINARY_DIR "/varozidi-setup", {"--database", serverUri()});
    QVERIFY(setup.waitForFinished(30000));
    const QString said = setup.readAllStandardOutput() + setup.readAllStandardError();
    QCOMPARE(setup.exitCode(), status);
    QVERIFY2(said.contains(says), qPrintable(said));
    varozidi::ado::PgBackend server(serverUri());
    QCOMPARE(server.exec("SELECT count(*) FROM varozidi", {}, "count")->text(0, 0), after);
    if (status == 0) // the table is the program's: the command line can use it
        QCOMPARE(cli({"add", "--language", "Go", "--title", "T"}, "x").status, 0);
}

void ServerTest::collectionChosenByArgumentThenSettings_data() {
    QTest::addColumn<QString>("argument"); // after --database
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("server"); // chosen; empty: the local file
    const QString a = "postgresql://a@h1/one";
    const QString b = "postgresql://b@h2/two;x";
    QTest::newRow("neither") << "" << QByteArray("[EDIT]\nWORDWRAP=1\n") << "";
    QTest::newRow("settings") << "" << QByteArray("[Database]\nuri= " + b.toUtf8() + "\n") << b;
    QTest::newRow("argument over settings")
        << a << QByteArray("[DATABASE]\nURI=" + b.toUtf8() + "\n") << a;
}

void ServerTest::collectionChosenByArgumentThenSettings() {
    QFETCH(QString, argument);
    QFETCH(QByteArray, settings);
    QFETCH(QString, server);
    DataHome home;
    writeFile(home.dataDir() + "Tessel.ini", settings);
    const QStringList args = argument.isEmpty() ? QStringList{"varozidi"}
                                                : QStringList{"varozidi", "--database", argument};
    const QString chosen = CollectionConnectionString(home.dataDir(), DatabaseArgument(args));
    const auto address = varozidi::CollectionAddress::Of(chosen);
    QCOMPARE(address.shared() ? address.source() : QString(), server);
    if (server.isEmpty())
        QVERIFY(chosen.contains(home.dataDir() + "varozidi.mdb"));
}

QTEST_MAIN(ServerTest)
#include "tst_server.moc"
