// SPDX-License-Identifier: GPL-3.0-or-later
// What the program and its tools leave on the disk is private to its owner whatever the
// umask, and a data file that is a symbolic link stays one.

#include "TestSupport.h"
#include "window/Forms.h"
#include "window/Unit1.h"
#include "window/Unit2.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QToolButton>
#include <QtTest>
#include <sys/stat.h>

using namespace testsupport;

namespace {

const QList<Row> kRows{{"SQL", "Top", "SELECT 1;"}, {"Go", "Main", "func main() {}"}};

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                    : -1;
}

// Sets the umask for the object's life; the programs started meanwhile inherit it.
class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

private:
    mode_t saved_;
};

} // namespace

class SecurityTest : public QObject {
    Q_OBJECT
private slots:
    // With a umask that keeps nothing back, every file and folder each step creates is still
    // readable by its owner only.
    void everythingCreatedIsPrivate_data();
    void everythingCreatedIsPrivate();
    // A data file that is a link to elsewhere is read through the link, and written through it
    // too: the link stays, the file it points to gets the new content.
    void linkedDataFilesStayLinked_data();
    void linkedDataFilesStayLinked();
    // An address typed with its password in it: whatever is wrong with it, no message of
    // either tool shows the password.
    void passwordNeverShown_data();
    void passwordNeverShown();
};

void SecurityTest::passwordNeverShown_data() {
    QTest::addColumn<QString>("uri");
    for (const char* uri :
         {"postgresql://ann:TopSecret9@[::1/db", "postgresql://ann:Top%zzSecret9@localhost/db",
          "postgresql://ann:Top%53ecret9@[::1/db", "postgressql://ann:TopSecret9@localhost/db",
          "postgresql:ann:TopSecret9@localhost/db", "postgresql://ann:a@b:TopSecret9@localhost/db",
          "postgresql://ann@localhost/db?password=TopSecret9&nonsense=1",
          "postgresql://ann:TopSecret9@127.0.0.1:1/db"})
        QTest::newRow(uri) << QString(uri);
}

void SecurityTest::passwordNeverShown() {
    QFETCH(QString, uri);
    DataHome home;
    for (const QStringList& run : {QStringList{"varozidi-cli", "--database", uri, "list"},
                                   QStringList{"varozidi-setup", "--database", uri}}) {
        QProcess process;
        process.start(VAROZIDI_BINARY_DIR "/" + run[0], run.mid(1));
        QVERIFY(process.waitForFinished(30000));
        const QByteArray said = process.readAllStandardOutput() + process.readAllStandardError();
        QVERIFY2(process.exitCode() != 0 && !said.contains("ecret9"), said.constData());
    }
}

void SecurityTest::everythingCreatedIsPrivate_data() {
    QTest::addColumn<QString>("step");
    for (const char* step :
         {"varozidi-setup", "varozidi-cli add", "varozidi-cli backup", "varozidi-cli export json",
          "varozidi-cli export folder", "Backup Data!", "closing the window"})
        QTest::newRow(step) << QString(step);
}

void SecurityTest::everythingCreatedIsPrivate() {
    QFETCH(QString, step);
    DataHome home;
    const Umask open(0);
    if (step != u"varozidi-setup") {
        makeDatabase(home.dataDir() + "varozidi.mdb", kRows);
        writeFile(home.dataDir() + "kzq.txt", kWelcome);
    }
    // What the test itself made is made private first, so anything else stands out.
    QDirIterator made(home.root(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (made.hasNext()) {
        const QString path = made.next();
        ::chmod(QFile::encodeName(path).constData(), made.fileInfo().isDir() ? 0700 : 0600);
    }
    const QStringList dataDir{"--data-dir", home.dataDir()};
    if (step == u"varozidi-setup") {
        QDir(home.root() + "KZQ").removeRecursively();
        QCOMPARE(QProcess::execute(VAROZIDI_BINARY_DIR "/varozidi-setup", {}), 0);
        QVERIFY(QFileInfo::exists(home.dataDir() + "varozidi.mdb"));
    } else if (step == u"varozidi-cli add") {
        QCOMPARE(
            runCli(dataDir + QStringList{"add", "--language", "C", "--title", "T"}, "x").status, 0);
    } else if (step == u"varozidi-cli backup") {
        QCOMPARE(runCli(dataDir + QStringList{"backup", home.root() + "copy.mdb"}).status, 0);
        QVERIFY(QFileInfo::exists(home.root() + "copy.mdb"));
    } else if (step == u"varozidi-cli export json") {
        QCOMPARE(runCli(dataDir + QStringList{"export", home.root() + "out.json"}).status, 0);
        QVERIFY(QFileInfo::exists(home.root() + "out.json"));
    } else if (step == u"varozidi-cli export folder") {
        QCOMPARE(runCli(dataDir + QStringList{"export", "--format", "folder", home.root() + "tree"})
                     .status,
                 0);
        QVERIFY(QFileInfo::exists(home.root() + "tree/SQL"));
    } else {
        StartedHere w;
        if (step == u"Backup Data!")
            QTest::mouseClick(w.form->ToolButton9, Qt::LeftButton);
        QVERIFY(w.form->close());
        QCOMPARE(w.dialogs.asked().size(), 0);
        if (step == u"Backup Data!")
            QVERIFY(QFileInfo::exists(home.root() + "KZQBackups/Varozidi/Varozidi.mdb"));
        else
            QVERIFY(QFileInfo::exists(home.dataDir() + "Tessel.ini"));
    }
    QDirIterator it(home.root(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    int seen = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        const int expected = it.fileInfo().isDir() ? 0700 : 0600;
        QVERIFY2(modeOf(path) == expected,
                 qPrintable(QStringLiteral("%1 is %2").arg(path).arg(modeOf(path), 0, 8)));
        ++seen;
    }
    QVERIFY(seen >= 3);
}

void SecurityTest::linkedDataFilesStayLinked_data() {
    QTest::addColumn<QString>("file"); // the linked data file
    QTest::addColumn<QString>("how");
    QTest::newRow("database, restored") << "varozidi.mdb"
                                        << "restore";
    QTest::newRow("database, edited by varozidi-cli") << "varozidi.mdb"
                                                      << "cli";
    QTest::newRow("Tessel.ini, written at close") << "Tessel.ini"
                                                  << "close";
    QTest::newRow("LVersion.ini, read") << "LVersion.ini"
                                        << "read";
    QTest::newRow("Tessel.ini, a link to nowhere") << "Tessel.ini"
                                                   << "dangling";
    QTest::newRow("a backup file named to varozidi-cli") << "copy.mdb"
                                                         << "cli backup";
    QTest::newRow("an old Jet collection, converted") << "varozidi.mdb"
                                                      << "jet";
}

void SecurityTest::linkedDataFilesStayLinked() {
    QFETCH(QString, file);
    QFETCH(QString, how);
    DataHome home;
    const QString elsewhere = home.root() + "elsewhere/";
    QDir().mkpath(elsewhere);
    const QString real = elsewhere + "real-" + file;
    const QString link = home.dataDir() + file;
    writeFile(home.dataDir() + "kzq.txt", kWelcome);
    if (how == u"jet") {
        writeFile(real, bytesOf(QStringLiteral(VAROZIDI_FIXTURES_DIR "/legacy-jet4.mdb")));
    } else if (file == u"varozidi.mdb") {
        makeDatabase(real, kRows);
    } else {
        makeDatabase(home.dataDir() + "varozidi.mdb", kRows);
        if (how == u"cli backup")
            makeDatabase(real, {{"Old", "O", "an older backup"}});
        else if (how != u"dangling")
            writeFile(real, "[VAROZIDI]\nVERSION=7.5\n[Form1]\nWidth=500\nHeight=300\n");
    }
    QVERIFY(QFile::link(real, link));
    const QString backup = home.root() + "KZQBackups/Varozidi/Varozidi.mdb";
    QList<StoredRow> expected;
    if (how == u"restore") {
        QDir().mkpath(home.root() + "KZQBackups/Varozidi");
        makeDatabase(backup, {{"Restored", "R", "from the backup"}});
        expected = readRows(backup);
        StartedHere w;
        w.dialogs.answer(mrYes);
        QTest::mouseClick(w.form->ToolButton8, Qt::LeftButton);
        QCOMPARE(w.dialogs.asked().size(), 1);
        QCOMPARE(w.form->ListBox1->count(), 1);
    } else if (how == u"cli backup") {
        QCOMPARE(runCli({"--data-dir", home.dataDir(), "backup", link}).status, 0);
        expected = readRows(home.dataDir() + "varozidi.mdb");
    } else if (how == u"jet") {
        const CliRun run = runCli({"--data-dir", home.dataDir(), "list"});
        QVERIFY2(run.status == 0 && run.err.contains("9 snippets"), run.err.constData());
        expected = readRows(real);
        QCOMPARE(expected.size(), 9);
        // The original is kept beside the file converted, byte for byte.
        const QStringList kept =
            QDir(elsewhere).entryList({"real-varozidi-jet4-*.mdb"}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(bytesOf(elsewhere + kept.first()),
                 bytesOf(QStringLiteral(VAROZIDI_FIXTURES_DIR "/legacy-jet4.mdb")));
    } else if (how == u"cli") {
        QCOMPARE(runCli({"--data-dir", home.dataDir(), "edit", "1"}, "new body").status, 0);
        expected = readRows(real);
        QCOMPARE(expected.first().body, QString("new body"));
    } else {
        StartedHere w;
        if (how == u"read")
            QCOMPARE(w.form->windowTitle(), QString("KZQ Varozidi 7.5"));
        QVERIFY(w.form->close());
        if (how == u"dangling") {
            QCOMPARE(w.dialogs.asked().size(), 1);
            QVERIFY2(w.dialogs.asked().first().text.contains("following the link"),
                     qPrintable(w.dialogs.asked().first().text));
        } else {
            QCOMPARE(w.dialogs.asked().size(), 0);
        }
    }
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), real);
    if (file.endsWith(u".mdb"))
        QCOMPARE(readRows(real), expected);
    else if (how == u"dangling")
        QVERIFY(!QFileInfo::exists(real));
    else if (how == u"read")
        QCOMPARE(bytesOf(real),
                 QByteArray("[VAROZIDI]\nVERSION=7.5\n[Form1]\nWidth=500\nHeight=300\n"));
    else
        QVERIFY(bytesOf(real).contains("WORDWRAP=")); // written at close, through the link
    // Nothing was left beside the link instead.
    QCOMPARE(QDir(home.dataDir())
                 .entryList(QDir::Files | QDir::Hidden | QDir::System)
                 .filter(file)
                 .size(),
             1);
}

QTEST_MAIN(SecurityTest)
#include "tst_security.moc"
