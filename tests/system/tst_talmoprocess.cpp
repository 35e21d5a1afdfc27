#include "common/Cp1251.h"
#include "common/IniFile.h"
#include "common/WorkLog.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// A program folder with a copy of the real program, its own temp folder (so
// its single-instance lock is its own) and a fresh database.
struct Installation
{
    QTemporaryDir dir;
    QTemporaryDir tmp;
    std::unique_ptr<TestSupport::TestDatabase> db;

    bool setUp()
    {
        const QString bin = qEnvironmentVariable("TALMO_PROGRAM_BIN");
        if (!QFile::copy(QDir(bin).filePath(QStringLiteral("Talmo")), program()))
            return false;
        db = TestSupport::siteWithoutAcsServer(dir.path());
        return db != nullptr;
    }
    QString program() const { return dir.filePath(QStringLiteral("Talmo")); }
    QString log() const { return TestSupport::workLogText(dir.path()); }
    void start(QProcess &p, bool recordBoxes = true) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!recordBoxes)
            env.remove(QStringLiteral("TALMO_TEST_MESSAGEBOXES"));
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (recordBoxes)
            env.insert(QStringLiteral("TALMO_TEST_MESSAGEBOXES"), QStringLiteral("1"));
        env.insert(QStringLiteral("TALMO_TEST_ANNOUNCE"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        p.start(program(), {});
    }
};

} // namespace

class TestTalmoProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startSecondInstanceAndSignal()
    {
        Installation site;
        QVERIFY(site.setUp());
        QProcess first;
        site.start(first);
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(site.log().contains(QStringLiteral(" запуск АРМ")), 30000);
        // The start-up is over when it has found no ACS server (this site has none).
        QTRY_VERIFY_WITH_TIMEOUT(site.log().contains(QStringLiteral("HE установлена!")), 30000);
        QVERIFY(site.db->tableExists(QStringLiteral("TALMO_ARC_BLOB")));
        QCOMPARE(site.db->scalar(QStringLiteral("select FPCNAME from CPOINTS")).toString(),
                 QSysInfo::machineHostName().toUpper());

        // A second instance ends at once and touches nothing.
        const QString logBefore = site.log();
        QProcess second;
        site.start(second);
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(site.log(), logBefore);
        QCOMPARE(first.state(), QProcess::Running);

        // A shutdown of the computer: the end line is written, nothing asked.
        ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QVERIFY(site.log().endsWith(QStringLiteral(" окончание работы АРМ\r\n")));

        // Started again on the same database: nothing installed or registered
        // twice. Ctrl+C and a logout's hang-up end it as a shutdown does.
        int runs = 1;
        for (const int sig : {SIGINT, SIGHUP}) {
            QProcess again;
            site.start(again);
            ++runs;
            QTRY_VERIFY_WITH_TIMEOUT(site.log().count(QStringLiteral(" запуск АРМ")) == runs, 30000);
            ::kill(pid_t(again.processId()), sig);
            QVERIFY(again.waitForFinished(10000));
            QCOMPARE(again.exitStatus(), QProcess::NormalExit);
            QCOMPARE(site.log().count(QStringLiteral(" окончание работы АРМ")), runs);
        }
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from CPOINTS")).toInt(), 1);
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from GENIDTAB where CODE like 'TALMO%'")).toInt(), 3);
    }

    void signalWhileStartUpWaitsForTheOperator_data()
    {
        QTest::addColumn<QString>("breakage"); // what keeps a window of the start-up open
        QTest::addColumn<QString>("window");   // its announcement
        QTest::newRow("connection dialog") << QStringLiteral("database")
                                           << QStringLiteral("window shown: FCParam: Параметры соединения с БД\n");
        QTest::newRow("database update box") << QStringLiteral("schema")
                                             << QStringLiteral("window shown: QMessageBox: Информация\n");
    }
    void signalWhileStartUpWaitsForTheOperator()
    {
        QFETCH(QString, breakage);
        QFETCH(QString, window);
        Installation site;
        QVERIFY(site.setUp());
        IniFile ini(site.dir.filePath(QStringLiteral("Talmo.INI")));
        if (breakage == QLatin1String("database")) {
            ini.writeString(QStringLiteral("LoginK"), QStringLiteral("Database"), QStringLiteral("no_such_database"));
        } else {
            QProcess prepare;
            site.start(prepare);
            QTRY_VERIFY_WITH_TIMEOUT(site.log().contains(QStringLiteral(" запуск АРМ")), 30000);
            ::kill(pid_t(prepare.processId()), SIGTERM);
            QVERIFY(prepare.waitForFinished(10000));
            QVERIFY(site.db->exec(QStringLiteral("drop table TALMO_Params")));
        }
        const int startsBefore = site.log().count(QStringLiteral(" запуск АРМ"));
        QProcess p;
        site.start(p, false); // real windows: they wait for an operator who never comes
        QVERIFY(p.waitForStarted());
        // The signal comes while the window is up and waiting.
        QByteArray err;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         err += p.readAllStandardError();
                         return err.contains(window.toUtf8());
                     },
                     30000),
                 err.constData());
        QCOMPARE(p.state(), QProcess::Running);
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        const QString log = site.log();
        QVERIFY2(log.endsWith(QStringLiteral(" окончание работы АРМ\r\n")), qPrintable(log));
        QCOMPARE(log.count(QStringLiteral(" запуск АРМ")), startsBefore);
    }
};

TALMO_DB_TEST_MAIN(TestTalmoProcess, QGuiApplication)
#include "tst_talmoprocess.moc"
