// The Debian package as a site gets it: made by cpack from this build tree,
// unpacked into a scratch root, its control data read, and its programs
// started from the unpacked program folder.
#include "IniFile.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

const QString kInstallDir = QStringLiteral(TALMO_INSTALL_DIR);

// Runs a tool to its end; its standard output, or an empty optional with the
// reason in *error.
std::optional<QByteArray> run(const QString &program, const QStringList &args, QString *error, int timeoutMs = 60000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = program + u' ' + args.join(u' ') + QStringLiteral(": ") + p.errorString() + u'\n'
            + QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

// Key=value lines of a desktop entry's main group.
QMap<QString, QString> desktopEntry(const QString &path)
{
    QMap<QString, QString> keys;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return keys;
    bool inMain = false;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n')) {
        if (line.startsWith(u'['))
            inMain = line == QLatin1String("[Desktop Entry]");
        else if (inMain && line.contains(u'='))
            keys.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
    }
    return keys;
}

} // namespace

class TestPackage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_work;
    QString m_deb;
    QString m_root;       // the unpacked files
    QString m_folder;     // the program folder in it
    QStringList m_depends; // package names of Depends

    // Talmo.INI of the unpacked folder naming a database server nobody runs.
    bool writeIniPointingNowhere()
    {
        IniFile ini(m_folder + QStringLiteral("/Talmo.INI"));
        ini.writeString(QStringLiteral("LoginK"), QStringLiteral("Driver"), QStringLiteral("QPSQL"));
        ini.writeString(QStringLiteral("LoginK"), QStringLiteral("HostName"), QStringLiteral("127.0.0.1:1"));
        ini.writeString(QStringLiteral("LoginK"), QStringLiteral("Database"), QStringLiteral("nowhere"));
        ini.writeString(QStringLiteral("LoginK"), QStringLiteral("UserName"), QStringLiteral("nobody"));
        return QFile::exists(m_folder + QStringLiteral("/Talmo.INI"));
    }

    void start(QProcess &p, const QString &program, const QString &tmp)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TALMO_TEST_MESSAGEBOXES"), QStringLiteral("1"));
        env.insert(QStringLiteral("TALMO_TEST_ANNOUNCE"), QStringLiteral("1"));
        env.insert(QStringLiteral("TALMO_SUPERVISION_SCALE"), QStringLiteral("0.1"));
        // Its own single-instance lock, apart from other runs of the workstation.
        env.insert(QStringLiteral("TMPDIR"), tmp);
        // Nothing from the build tree: the program finds its library by itself.
        env.remove(QStringLiteral("LD_LIBRARY_PATH"));
        p.setProcessEnvironment(env);
        p.start(m_folder + u'/' + program, {});
    }

    // Waits for a line on the program's standard error; all of it so far.
    static bool waitForError(QProcess &p, QByteArray &err, const QByteArray &line, int timeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                err += p.readAllStandardError();
                return err.contains(line) || p.state() == QProcess::NotRunning;
            },
            timeoutMs)
            && err.contains(line);
    }

private Q_SLOTS:
    // The package is made once for all cases.
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        QString error;
        QVERIFY2(run(QStringLiteral(TALMO_CPACK_COMMAND),
                     {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                      QStringLiteral(TALMO_CPACK_CONFIG), QStringLiteral("-B"), m_work.filePath(QStringLiteral("out"))},
                     &error, 480000),
                 qPrintable(error));
        const QStringList debs = QDir(m_work.filePath(QStringLiteral("out")))
                                     .entryList({QStringLiteral("talmo_*_amd64.deb")}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        QCOMPARE(debs.first(), QStringLiteral("talmo_%1_amd64.deb").arg(QStringLiteral(TALMO_PACKAGE_VERSION)));
        m_deb = m_work.filePath(QStringLiteral("out/") + debs.first());

        m_root = m_work.filePath(QStringLiteral("root"));
        QVERIFY2(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root}, &error), qPrintable(error));
        m_folder = m_root + kInstallDir;

        const auto depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Depends")}, &error);
        QVERIFY2(depends, qPrintable(error));
        // "a (>= 1), b | c" -> a, b, c
        for (const QString &alt : QString::fromUtf8(*depends).split(QRegularExpression(QStringLiteral("[,|]"))))
            m_depends << alt.trimmed().section(u' ', 0, 0);
    }

    // One program folder: the programs, the link library and help/ side by side.
    void programFolder_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("executable");
        QTest::newRow("Talmo") << QStringLiteral("Talmo") << true;
        QTest::newRow("RestartTalmo") << QStringLiteral("RestartTalmo") << true;
        QTest::newRow("link library") << QStringLiteral("libnetserv.so") << false;
        QTest::newRow("help contents") << QStringLiteral("help/index.html") << false;
        QTest::newRow("connection help") << QStringLiteral("help/connection.html") << false;
    }
    void programFolder()
    {
        QFETCH(QString, file);
        QFETCH(bool, executable);
        const QFileInfo info(m_folder + u'/' + file);
        QVERIFY2(info.isFile(), qPrintable(info.filePath()));
        if (executable)
            QVERIFY(info.isExecutable());
    }

    // Site files are made at the site: an upgrade never replaces them.
    void noSiteFilesInPackage()
    {
        const QStringList site{QStringLiteral("Talmo.INI"), QStringLiteral("TalmoSecrets.INI"), QStringLiteral("LOG")};
        for (const QString &name : site)
            QVERIFY2(!QFile::exists(m_folder + u'/' + name), qPrintable(name));
    }

    // Depends names what a fresh Debian 12 lacks: the linked libraries found
    // by dpkg-shlibdeps and what the programs load at run time.
    void depends_data()
    {
        QTest::addColumn<QString>("package");
        for (const char *name : {"libqt6widgets6", "libqt6multimedia6", "libqt6printsupport6", "libqt6sql6",
                                 "libqt6sql6-sqlite", "libqt6sql6-psql", "libqt6sql6-odbc", "unixodbc", "tdsodbc",
                                 "libsqlite3-0", "libpq5", "libcurl4", "libarchive13", "libxlsxwriter4",
                                 "libturbojpeg0", "libjpeg62-turbo", "fonts-liberation", "fonts-dejavu-core", "acl"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void depends()
    {
        QFETCH(QString, package);
        QVERIFY2(m_depends.contains(package), qPrintable(m_depends.join(u' ')));
        // The link library is the package's own.
        QVERIFY(!m_depends.join(u' ').contains(QStringLiteral("netserv")));
    }

    void maintainerScripts()
    {
        QString error;
        const QString control = m_work.filePath(QStringLiteral("control"));
        QVERIFY2(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), m_deb, control}, &error), qPrintable(error));
        const QFileInfo postinst(control + QStringLiteral("/postinst"));
        QVERIFY(postinst.isExecutable());
        QFile f(postinst.filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.contains("groupadd --system talmo"));
        QVERIFY(text.contains(QByteArray("dir=\"" + kInstallDir.toUtf8() + '"')));
        QVERIFY(QFileInfo(control + QStringLiteral("/postrm")).isExecutable());
    }

    // A desktop entry for each program the package holds.
    void desktopEntries_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("icon");
        QTest::newRow("Talmo") << QStringLiteral("Talmo") << QStringLiteral("talmo") << QStringLiteral("talmo");
        QTest::newRow("RenewTalmo") << QStringLiteral("RenewTalmo") << QStringLiteral("talmo-renew")
                                    << QStringLiteral("talmo-renew");
    }
    void desktopEntries()
    {
        QFETCH(QString, program);
        QFETCH(QString, entry);
        QFETCH(QString, icon);
        const QString entryFile = m_root + QStringLiteral("/usr/share/applications/") + entry + QStringLiteral(".desktop");
        if (!QFile::exists(m_folder + u'/' + program)) {
            QVERIFY(!QFile::exists(entryFile));
            QSKIP("this build has no such program");
        }
        const QMap<QString, QString> keys = desktopEntry(entryFile);
        QCOMPARE(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
        QCOMPARE(keys.value(QStringLiteral("Exec")), kInstallDir + u'/' + program);
        QVERIFY(QFileInfo(m_root + keys.value(QStringLiteral("Exec"))).isExecutable());
        QVERIFY2(keys.value(QStringLiteral("Name")).contains(QStringLiteral("Талмо")),
                 qPrintable(keys.value(QStringLiteral("Name"))));
        QCOMPARE(keys.value(QStringLiteral("Icon")), icon);
        QVERIFY(QFile::exists(m_root + QStringLiteral("/usr/share/icons/hicolor/scalable/apps/") + icon
                              + QStringLiteral(".svg")));
        QCOMPARE(keys.value(QStringLiteral("Terminal")), QStringLiteral("false"));
    }

    // The workstation from the unpacked folder: it loads its link library,
    // takes the folder as its own (Talmo.INI read, LOG/ made there, help/
    // beside it) and, with a database nobody runs, asks for the connection.
    void workstationStarts()
    {
        QVERIFY(writeIniPointingNowhere());
        QTemporaryDir tmp;
        QProcess p;
        start(p, QStringLiteral("Talmo"), tmp.path());
        QByteArray err;
        QVERIFY2(waitForError(p, err, QStringLiteral("window shown: FCParam: Параметры соединения с БД\n").toUtf8(), 60000),
                 err.constData());
        QVERIFY(QFileInfo(m_folder + QStringLiteral("/LOG")).isDir());
        QVERIFY(QFile::exists(m_folder + QStringLiteral("/help/index.html")));
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(!err.contains("error while loading shared libraries"), err.constData());
    }

    // The restart watcher from the unpacked folder waits for the database
    // with its window up; a signal ends it.
    void restartWatcherStarts()
    {
        QVERIFY(writeIniPointingNowhere());
        QTemporaryDir tmp;
        QProcess p;
        start(p, QStringLiteral("RestartTalmo"), tmp.path());
        QByteArray err;
        QVERIFY2(waitForError(p, err, QStringLiteral("window shown: FMain: Проверка восстановления связи\n").toUtf8(), 60000),
                 err.constData());
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }

    // The updater from the unpacked folder: without a database it ends, and
    // it found its libraries to get there.
    void updaterStarts()
    {
        QVERIFY(QFile::exists(m_folder + QStringLiteral("/RenewTalmo")));
        QVERIFY(writeIniPointingNowhere());
        QTemporaryDir tmp;
        QProcess p;
        start(p, QStringLiteral("RenewTalmo"), tmp.path());
        QVERIFY(p.waitForFinished(60000));
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(!err.contains("error while loading shared libraries"), err.constData());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    }
};

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
