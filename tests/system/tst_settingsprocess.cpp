// The real Talmo under a display, its windows driven over the accessibility
// bus as an administrator would: the settings dialog open while the database
// is locked or hung, then "Выход". The workstation keeps running, or takes the
// lost-database road (the work-log line, the end line, RestartTalmo); it
// never aborts.

#include "tests/support/SystemSite.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QProcess>
#include <QSqlQuery>
#include <QtTest>

#include <csignal>

using namespace TestSupport;

namespace {

// An X server, a session bus and the accessibility bus of the test's own.
class DisplaySession
{
public:
    ~DisplaySession()
    {
        for (QProcess *p : {&m_atspi, &m_bus, &m_x}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    bool start(QString *why)
    {
        // Each prints what it took once it is ready.
        const QString display = firstLine(m_x, QStringLiteral("Xvfb"),
                                          {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                                          QProcessEnvironment::systemEnvironment());
        if (display.isEmpty())
            return fail(why, QStringLiteral("Xvfb did not start"));
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DISPLAY"), u':' + display);
        const QString bus = firstLine(
            m_bus, QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")}, m_env);
        if (bus.isEmpty())
            return fail(why, QStringLiteral("dbus-daemon did not start"));
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        m_atspi.setProcessEnvironment(m_env);
        m_atspi.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_atspi.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
        if (!m_atspi.waitForStarted(10000))
            return fail(why, QStringLiteral("at-spi-bus-launcher did not start"));
        return true;
    }

    // For the programs under this display.
    QProcessEnvironment env() const { return m_env; }

    // Runs the window steps of drive_windows.py; false with its complaint.
    bool drive(const QStringList &steps, QString *why) const
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(QStringLiteral("/usr/bin/python3"),
                QStringList{qEnvironmentVariable("TALMO_SOURCE_DIR") + QStringLiteral("/tests/system/drive_windows.py")}
                    + steps);
        const bool done = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!done)
            *why = QString::fromUtf8(p.readAllStandardError());
        return done;
    }

private:
    static bool fail(QString *why, const QString &text)
    {
        *why = text;
        return false;
    }
    static QString firstLine(QProcess &p, const QString &program, const QStringList &args,
                             const QProcessEnvironment &env)
    {
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(program, args);
        if (!p.waitForStarted(10000))
            return {};
        QByteArray out;
        // What came within the bound is looked at below, whole line or not.
        (void)QTest::qWaitFor(
            [&] {
                out += p.readAllStandardOutput();
                return out.contains('\n') || p.state() == QProcess::NotRunning;
            },
            30000);
        return QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    }

    QProcess m_x;
    QProcess m_bus;
    QProcess m_atspi;
    QProcessEnvironment m_env;
};

} // namespace

class TestSettingsProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exitFromSettingsOnABrokenDatabase_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("SQLite held by another connection") << QStringLiteral("locked");
        QTest::newRow("server hung") << QStringLiteral("hung");
    }
    void exitFromSettingsOnABrokenDatabase()
    {
        QFETCH(QString, kind);
        const bool hung = kind == QLatin1String("hung");
        if (hung != onServer())
            QSKIP(hung ? "a server to hang is a PostgreSQL one" : "a file lock is SQLite's");
        DisplaySession display;
        QString why;
        QVERIFY2(display.start(&why), qPrintable(why));

        OwnServer own;
        if (hung)
            QVERIFY(own.start());
        AcsProcess acs;
        QVERIFY(acs.start());
        Installation site;
        QVERIFY(site.setUp(acs.serverName()));
        QVERIFY(site.addDoors({{AcsDemo::DoorTurnstile1, 1}}));

        QProcessEnvironment env = site.env();
        for (const QString &key : {QStringLiteral("DISPLAY"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS")})
            env.insert(key, display.env().value(key));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        QProcess talmo;
        talmo.setProcessEnvironment(env);
        // A file, not a pipe: the restart watcher inherits the channel and
        // writes on after Talmo has ended, when a pipe's reader is gone.
        const QString errFile = site.dir.filePath(QStringLiteral("talmo.err"));
        talmo.setStandardErrorFile(errFile);
        talmo.start(site.dir.filePath(QStringLiteral("Talmo")), {});
        QVERIFY(talmo.waitForStarted());
        QByteArray err;
        auto readErr = [&] {
            QFile file(errFile);
            if (file.open(QIODevice::ReadOnly))
                err = file.readAll();
        };
        QVERIFY2(QTest::qWaitFor([&] { return !acs.got(QStringLiteral("keepalive")).isEmpty(); }, 60000),
                 qPrintable(site.log()));

        // The administrator opens the settings; the supervision stands still.
        QVERIFY2(display.drive({QStringLiteral("press:Настройки программы"), QStringLiteral("fill:Пароль:=admin"),
                                QStringLiteral("press:Войти"), QStringLiteral("window:Настройки")},
                               &why),
                 qPrintable(why));
        const qsizetype keepAlives = acs.got(QStringLiteral("keepalive")).size();

        QSqlDatabase holder;
        if (hung) {
            QVERIFY(own.freeze());
        } else {
            holder = site.db->connection();
            QVERIFY(QSqlQuery(holder).exec(QStringLiteral("begin exclusive")));
        }
        QVERIFY2(display.drive({QStringLiteral("press:Выход")}, &why), qPrintable(why));

        // Either the panels are back and the supervision ticks again, or the
        // run ended as on a lost database; bounded by the watchdog's cut of
        // the hung statement (6 s here) and what follows it.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         readErr();
                         return talmo.state() == QProcess::NotRunning
                             || acs.got(QStringLiteral("keepalive")).size() > keepAlives;
                     },
                     120000),
                 qPrintable(site.log()));
        readErr();
        QVERIFY2(!err.contains("terminate called"), err.constData());
        if (talmo.state() == QProcess::NotRunning) {
            QCOMPARE(talmo.exitStatus(), QProcess::NormalExit);
            QCOMPARE(talmo.exitCode(), 0);
            const QString log = site.log();
            QVERIFY2(log.contains(kSqlLost), qPrintable(log));
            QVERIFY2(log.endsWith(kEnd + QStringLiteral("\r\n")), qPrintable(log));
            const bool watcherRuns = QTest::qWaitFor(
                [&] { return site.running().value(QStringLiteral("RestartTalmo")) >= 1; }, 60000);
            readErr();
            QVERIFY2(watcherRuns, qPrintable(site.log() + QString::fromLocal8Bit(err)));
        } else {
            // Still at work: a shutdown ends it as always.
            if (hung)
                own.thaw();
            else
                QVERIFY(QSqlQuery(holder).exec(QStringLiteral("rollback")));
            ::kill(pid_t(talmo.processId()), SIGTERM);
            QVERIFY(talmo.waitForFinished(30000));
            readErr();
            QVERIFY2(!err.contains("terminate called"), err.constData());
            QCOMPARE(talmo.exitStatus(), QProcess::NormalExit);
            QCOMPARE(talmo.exitCode(), 0);
            QVERIFY2(site.log().endsWith(kEnd + QStringLiteral("\r\n")), qPrintable(site.log()));
        }
        if (hung)
            own.thaw();
        else if (holder.isOpen())
            QSqlQuery(holder).exec(QStringLiteral("rollback"));
        site.killAll();
    }
};

TALMO_DB_TEST_MAIN(TestSettingsProcess, QGuiApplication)
#include "tst_settingsprocess.moc"
