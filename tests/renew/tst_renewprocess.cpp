// The real programs: RenewTalmo ends without a word when the database does
// not answer, and a workstation older than the version the database records
// starts it, it fetches the update from nginx, and the next start of Talmo is
// the new version.
#include "ArchiveMaker.h"
#include "NginxServer.h"
#include "common/IniFile.h"
#include "renewtalmo/UpdateSignature.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Installation
{
    QTemporaryDir dir;
    QTemporaryDir tmp;
    std::unique_ptr<TestSupport::TestDatabase> db;

    QString folder() const { return dir.path() + u'/'; }

    bool setUp()
    {
        const QDir bin(qEnvironmentVariable("TALMO_PROGRAM_BIN"));
        for (const QString &file :
             {QStringLiteral("Talmo"), QStringLiteral("RenewTalmo"), QStringLiteral("libnetserv.so")}) {
            if (!QFile::copy(bin.filePath(file), dir.filePath(file)))
                return false;
        }
        db = TestSupport::siteWithoutAcsServer(dir.path());
        return db != nullptr;
    }
    void start(QProcess &p, const QString &program, const QString &workingFolder = QString()) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TALMO_TEST_MESSAGEBOXES"), QStringLiteral("1"));
        env.insert(QStringLiteral("TALMO_TEST_ANNOUNCE"), QStringLiteral("1"));
        env.insert(QStringLiteral("TALMO_TEST_RENEW_RUN"), QStringLiteral("1"));
        env.insert(QStringLiteral("TALMO_TEST_UPDATE_KEY"), keyFile());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(workingFolder.isEmpty() ? tmp.path() : workingFolder);
        // A file, not a pipe: the updater Talmo starts writes there after Talmo has ended.
        p.setStandardErrorFile(errorFile(), QIODevice::Append);
        p.start(dir.filePath(program), {});
    }
    QString errorFile() const { return tmp.filePath(QStringLiteral("stderr.txt")); }
    // The key the site trusts, where the updater is pointed instead of its root-owned place.
    QString keyFile() const { return tmp.filePath(QStringLiteral("update-key")); }
    QString errors() const
    {
        QFile f(errorFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The start of a file: the programs are large.
    QByteArray read(const QString &name) const
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.read(4096) : QByteArray();
    }
};

} // namespace

class TestRenewProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noDatabaseEndsSilently()
    {
        Installation site;
        QVERIFY(site.setUp());
        IniFile(site.dir.filePath(QStringLiteral("Talmo.INI")))
            .writeString(QStringLiteral("LoginK"), QStringLiteral("Database"),
                         TestSupport::onServer() ? QStringLiteral("talmo_absent_renew") : QStringLiteral("missing.db"));
        QProcess p;
        site.start(p, QStringLiteral("RenewTalmo"));
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QString err = site.errors();
        QVERIFY2(!err.contains(QStringLiteral("window shown")) && !err.contains(QStringLiteral("message box")),
                 qPrintable(err));
    }

    void outdatedWorkstationIsUpdated()
    {
        if (NginxServer::program().isEmpty())
            QSKIP("nginx is not installed (scripts/setup installs it)");
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.log()));
        Installation site;
        QVERIFY(site.setUp());

        // The update: a workstation that notes its start, signed with a key the site trusts.
        QString publicKey, secretKey;
        QVERIFY(UpdateSignature::makeKeyPair(&publicKey, &secretKey));
        QVERIFY(ArchiveMaker::writeFile(site.keyFile(), publicKey.toLatin1() + '\n'));
        const QString archive = server.root() + QStringLiteral("/pub/Talmo.zip");
        QVERIFY(ArchiveMaker::writeFile(
            archive,
            ArchiveMaker::zip({{QStringLiteral("Talmo"),
                                "#!/bin/sh\necho \"new version in $(pwd)\" >> \"$(dirname \"$0\")/runs.txt\"\n",
                                ArchiveMaker::Entry::File,
                                {},
                                0755}})));
        QByteArray signature;
        QString error;
        QVERIFY2(UpdateSignature::sign(archive, VersionRecord::compiledIn(), secretKey, &signature, &error),
                 qPrintable(error));
        QVERIFY(ArchiveMaker::writeFile(archive + QStringLiteral(".sig"), signature));

        // A first start installs the workstation's tables; then the database
        // records a newer version, to be fetched over HTTP.
        QProcess first;
        site.start(first, QStringLiteral("Talmo"));
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::workLogText(site.dir.path()).contains(QStringLiteral(" запуск АРМ")),
                                 60000);
        first.terminate();
        QVERIFY(first.waitForFinished(20000));
        QVERIFY(
            site.db->exec(QStringLiteral("update TALMO_Params set LastMajVersion=99, DoUpdate='1', NewVersionPass='")
                          + server.hostPort() + QStringLiteral("/pub/Talmo.zip'")));

        // Started from another folder, as a desktop entry may: the update
        // still lands in the program folder.
        QProcess outdated;
        site.start(outdated, QStringLiteral("Talmo"));
        QVERIFY(outdated.waitForFinished(60000));
        QTRY_VERIFY_WITH_TIMEOUT(site.read(QStringLiteral("Talmo")).startsWith("#!/bin/sh"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(site.dir.filePath(QStringLiteral("Talmo.zip"))), 30000);
        QVERIFY(QFileInfo(site.dir.filePath(QStringLiteral("Talmo"))).isExecutable());
        QVERIFY(QFile::exists(archive));
        // The updater names itself to the server by its file name.
        QVERIFY2(server.accessLog().contains(QStringLiteral("\"RenewTalmo\"")), qPrintable(server.accessLog()));
        QTRY_VERIFY_WITH_TIMEOUT(
            site.errors().contains(QStringLiteral("message box: information: Разархивация завершена.")), 30000);
        QVERIFY2(
            site.errors().contains(QStringLiteral(
                "message box: information: Обновление получено.\nmessage box: information: Разархивация завершена.")),
            qPrintable(site.errors()));

        QProcess next;
        site.start(next, QStringLiteral("Talmo"), site.dir.path());
        QVERIFY(next.waitForFinished(20000));
        QCOMPARE(next.exitCode(), 0);
        QCOMPARE(site.read(QStringLiteral("runs.txt")),
                 QByteArray("new version in ") + site.dir.path().toUtf8() + '\n');
    }
};

TALMO_DB_TEST_MAIN(TestRenewProcess, QGuiApplication)
#include "tst_renewprocess.moc"
