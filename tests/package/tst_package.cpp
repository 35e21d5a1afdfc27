// The Debian package as a site gets it: made by cpack from this build tree,
// unpacked into a scratch root, its control data read, its maintainer scripts
// run on that root (DPKG_ROOT) and its programs started from the unpacked
// program folder.
#include "common/IniFile.h"
#include "common/SiteFolder.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kInstallDir = QStringLiteral(TALMO_INSTALL_DIR);
const QString kSiteDir = QStringLiteral(TALMO_SITE_DIR);
const QString kSpoolDir = QStringLiteral(TALMO_UPDATE_SPOOL_DIR);

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int modeOf(const QString &path)
{
    struct stat st
    { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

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
    QString m_root;        // the unpacked files
    QString m_folder;      // the program folder in it
    QString m_site;        // the site folder in it, where the unpacked programs are pointed
    QString m_control;     // the maintainer scripts
    QStringList m_depends; // package names of Depends

    // Talmo.INI of the site naming a database server nobody runs.
    bool writeIniPointingNowhere()
    {
        IniFile ini(m_site + QStringLiteral("/Talmo.INI"));
        ini.writeString(QStringLiteral("LoginK"), QStringLiteral("Driver"), QStringLiteral("QPSQL"));
        ini.writeString(QStringLiteral("LoginK"), QStringLiteral("HostName"), QStringLiteral("127.0.0.1:1"));
        ini.writeString(QStringLiteral("LoginK"), QStringLiteral("Database"), QStringLiteral("nowhere"));
        ini.writeString(QStringLiteral("LoginK"), QStringLiteral("UserName"), QStringLiteral("nobody"));
        return QFile::exists(m_site + QStringLiteral("/Talmo.INI"))
            && !QFile::exists(m_folder + QStringLiteral("/Talmo.INI"));
    }

    // A maintainer script of the package run on the scratch root, with the
    // group's and systemd's tools standing in (the test machine's groups and
    // units are not ours to change): they only note how they were called.
    std::optional<QByteArray> runScript(const QString &root, const QString &script, const QStringList &args,
                                        QString *error)
    {
        const QString tools = m_work.filePath(QStringLiteral("tools"));
        const QString calls = root + QStringLiteral("/calls.txt");
        for (const char *tool :
             {"getent", "groupadd", "chgrp", "chown", "deb-systemd-helper", "deb-systemd-invoke", "systemctl"}) {
            const QString path = tools + u'/' + QLatin1String(tool);
            if (!writeFile(path, "#!/bin/sh\necho \"$(basename \"$0\") $*\" >>'" + calls.toUtf8() + "'\n")
                || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
                return std::nullopt;
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DPKG_ROOT"), root);
        env.insert(QStringLiteral("PATH"), tools + u':' + env.value(QStringLiteral("PATH")));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("/bin/sh"), QStringList{m_control + u'/' + script} + args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            *error =
                script + QStringLiteral(": ") + QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
            return std::nullopt;
        }
        return readFile(calls);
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

    QStringList programFolderListing() const
    {
        QStringList out;
        QDirIterator it(m_folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        out.sort();
        return out;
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
        m_site = m_root + kSiteDir;
        m_control = m_work.filePath(QStringLiteral("control"));
        QVERIFY2(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), m_deb, m_control}, &error), qPrintable(error));
        // The site folder as the postinst makes it.
        QVERIFY2(runScript(m_root, QStringLiteral("postinst"), {QStringLiteral("configure")}, &error), qPrintable(error));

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
        QTest::newRow("update service") << QStringLiteral("TalmoUpdateInstall") << true;
        QTest::newRow("link library") << QStringLiteral("libnetserv.so") << false;
        QTest::newRow("help contents") << QStringLiteral("help/index.html") << false;
        QTest::newRow("connection help") << QStringLiteral("help/connection.html") << false;
        QTest::newRow("site folder's pointer") << SiteFolder::pointerFileName() << false;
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

    // The installed programs write into the site folder, not beside themselves.
    void pointsToSiteFolder()
    {
        QCOMPARE(readFile(m_folder + u'/' + SiteFolder::pointerFileName()), kSiteDir.toUtf8() + '\n');
    }

    // Everything as dpkg installs it: root's, written by root alone, no set-id
    // bit. The site folder is made by the postinst, not shipped.
    void rootOwnsEveryFile()
    {
        QString error;
        const auto listing = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb}, &error);
        QVERIFY2(listing, qPrintable(error));
        const QStringList lines = QString::fromUtf8(*listing).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(lines.size() > 5);
        for (const QString &line : lines) {
            const QStringList f = line.simplified().split(u' ');
            QVERIFY2(f.size() >= 6, qPrintable(line));
            QCOMPARE(f.at(1), QStringLiteral("root/root"));
            const QString mode = f.at(0);
            QVERIFY2(mode.at(5) != u'w' && mode.at(8) != u'w', qPrintable(line));
            QVERIFY2(!mode.contains(u's') && !mode.contains(u'S'), qPrintable(line));
            QVERIFY2(!f.last().startsWith(QStringLiteral("./var/")), qPrintable(line));
        }
    }

    // What lintian asks of every package: the copyright file and the change
    // log, compressed the Debian way, naming this version.
    void documentation()
    {
        const QString doc = m_root + QStringLiteral("/usr/share/doc/talmo/");
        QVERIFY(readFile(doc + QStringLiteral("copyright")).startsWith("Format: "));
        QString error;
        const auto log =
            run(QStringLiteral("gzip"), {QStringLiteral("-dc"), doc + QStringLiteral("changelog.gz")}, &error);
        QVERIFY2(log, qPrintable(error));
        QVERIFY2(log->startsWith("talmo (" TALMO_PACKAGE_VERSION ") "), log->constData());
        // No name or time stamp in the gzip header, best compression.
        const QByteArray gz = readFile(doc + QStringLiteral("changelog.gz"));
        QVERIFY(gz.size() > 10);
        QCOMPARE(gz.at(3) & 0x08, 0);
        QCOMPARE(gz.mid(4, 4), QByteArray(4, '\0'));
        QCOMPARE(int(gz.at(8)), 2);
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
                                 "libsqlite3-0", "libpq5", "libcurl4", "libarchive13",
                                 "libturbojpeg0", "libjpeg62-turbo", "fonts-liberation", "fonts-dejavu-core", "passwd"})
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
        for (const char *script : {"postinst", "prerm", "postrm"})
            QVERIFY2(QFileInfo(m_control + u'/' + QLatin1String(script)).isExecutable(), script);
        const QByteArray postinst = readFile(m_control + QStringLiteral("/postinst"));
        QVERIFY(postinst.contains("groupadd --system talmo"));
        QVERIFY(postinst.contains(QByteArray("site=\"${DPKG_ROOT:-}" + kSiteDir.toUtf8() + '"')));
    }

    // A fresh install: the group and its site folder; the program folder as
    // dpkg left it.
    void postinstFreshInstall()
    {
        QTemporaryDir root;
        const QString program = root.path() + kInstallDir;
        QVERIFY(writeFile(program + QStringLiteral("/Talmo"), "program"));
        QVERIFY(QFile::setPermissions(program + QStringLiteral("/Talmo"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        const int folderMode = modeOf(program);
        QString error;
        const auto calls = runScript(root.path(), QStringLiteral("postinst"), {QStringLiteral("configure")}, &error);
        QVERIFY2(calls, qPrintable(error));
        const QString site = root.path() + kSiteDir;
        QCOMPARE(modeOf(site), 02770);
        QVERIFY2(calls->contains(QByteArray(QByteArray("chown root:talmo ") + site.toUtf8())), calls->constData());
        QVERIFY2(!calls->contains("-R"), calls->constData());
        QCOMPARE(modeOf(program + QStringLiteral("/Talmo")), 0755);
        QCOMPARE(modeOf(program), folderMode);

        // The update spool: guards put requests in incoming/ and read
        // answers in result/; work/ and the spool itself are root's.
        const QString spool = root.path() + kSpoolDir;
        QCOMPARE(modeOf(spool), 0755);
        QCOMPARE(modeOf(spool + QStringLiteral("/incoming")), 03770);
        QCOMPARE(modeOf(spool + QStringLiteral("/result")), 0750);
        QCOMPARE(modeOf(spool + QStringLiteral("/work")), 0700);
        QVERIFY2(calls->contains(
                     QByteArray("chown root:talmo " + spool.toUtf8() + "/incoming " + spool.toUtf8() + "/result")),
                 calls->constData());
        QVERIFY2(calls->contains(QByteArray("chown root:root " + spool.toUtf8() + "/work")), calls->constData());
        // The path unit enabled; nothing started on a root that is not the running system.
        QVERIFY2(calls->contains("deb-systemd-helper enable talmo-update.path"), calls->constData());
        QVERIFY2(!calls->contains("systemctl") && !calls->contains("deb-systemd-invoke"), calls->constData());
    }

    // A spool folder that is a link on reinstall (none can be put there but
    // by root; still) is replaced by a folder, and where it led is left alone.
    void postinstSpoolLinkReplaced()
    {
        QTemporaryDir root;
        const QString spool = root.path() + kSpoolDir;
        const QString elsewhere = root.path() + QStringLiteral("/etc/elsewhere");
        QVERIFY(QDir().mkpath(spool) && QDir().mkpath(elsewhere));
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0700) == 0);
        QVERIFY(QFile::link(elsewhere, spool + QStringLiteral("/incoming")));
        QString error;
        QVERIFY2(runScript(root.path(), QStringLiteral("postinst"), {QStringLiteral("configure")}, &error),
                 qPrintable(error));
        QVERIFY(!QFileInfo(spool + QStringLiteral("/incoming")).isSymLink());
        QCOMPARE(modeOf(spool + QStringLiteral("/incoming")), 03770);
        QCOMPARE(modeOf(elsewhere), 0700);
    }

    // The units of the update service: the path unit watches for requests
    // in the spool and starts the service, which runs the package's program
    // as root, kept to the program folder and the spool.
    void updateServiceUnits()
    {
        const QString units = m_root + QStringLiteral("/lib/systemd/system/");
        const QByteArray path = readFile(units + QStringLiteral("talmo-update.path"));
        QVERIFY2(path.contains(QByteArray("\nPathExistsGlob=" + kSpoolDir.toUtf8() + "/incoming/*.request\n")),
                 path.constData());
        QVERIFY(path.contains("\nUnit=talmo-update.service\n"));
        QVERIFY(path.contains("\nWantedBy=paths.target\n"));
        const QByteArray service = readFile(units + QStringLiteral("talmo-update.service"));
        QVERIFY2(service.contains("\nType=oneshot\n"), service.constData());
        const QByteArray exec = "ExecStart=" + kInstallDir.toUtf8() + "/TalmoUpdateInstall";
        QVERIFY(service.contains(QByteArray("\n" + exec + "\n")));
        QVERIFY(QFileInfo(m_root + kInstallDir + QStringLiteral("/TalmoUpdateInstall")).isExecutable());
        QVERIFY(
            service.contains(QByteArray("\nReadWritePaths=" + kInstallDir.toUtf8() + ' ' + kSpoolDir.toUtf8() + "\n")));
        QVERIFY(service.contains("\nNoNewPrivileges=yes\n"));
        QVERIFY2(!service.contains("User="), service.constData());
        // systemd's own reading of them, where its tool is installed, with
        // the program where the scratch root has it.
        const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
        if (analyze.isEmpty())
            return;
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("talmo-update.path")), path));
        QByteArray moved = service;
        moved.replace(exec, QByteArray("ExecStart=" + QFile::encodeName(m_root + kInstallDir) + "/TalmoUpdateInstall"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("talmo-update.service")), moved));
        QProcess p;
        p.start(analyze,
                {QStringLiteral("verify"), QStringLiteral("--man=no"),
                 dir.filePath(QStringLiteral("talmo-update.path")),
                 dir.filePath(QStringLiteral("talmo-update.service"))});
        QVERIFY(p.waitForFinished(60000));
        const QByteArray said = p.readAllStandardOutput() + p.readAllStandardError();
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && said.isEmpty(), said.constData());
    }

    // lintian, where installed, finds nothing to say about the update
    // service's units and the maintainer scripts that enable them (the
    // program folder in /opt and the postinst's repair of an earlier
    // layout are the package's design and are not looked at here).
    void lintianOnUnitsAndScripts()
    {
        const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
        if (lintian.isEmpty())
            QSKIP("lintian is not installed");
        QProcess p;
        p.start(lintian, {QStringLiteral("--tag-display-limit"), QStringLiteral("0"), m_deb});
        QVERIFY(p.waitForFinished(600000));
        QStringList found;
        for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
            if (line.contains(QLatin1String("recursive-privilege-change")))
                continue;
            if (line.contains(QLatin1String("systemd")) || line.contains(QLatin1String("talmo-update"))
                || (line.contains(QLatin1String("TalmoUpdateInstall"))
                    && !line.contains(QLatin1String("dir-or-file-in-opt")))
                || line.contains(QLatin1String("[postinst")) || line.contains(QLatin1String("[prerm"))
                || line.contains(QLatin1String("[postrm")) || line.contains(QLatin1String("maintainer-script")))
                found << line;
        }
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    }

    // remove keeps the site's files, purge takes them; neither takes /opt,
    // which dpkg removes with the program folder when nothing else is in it.
    void postrm_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("siteKept");
        QTest::addColumn<QString>("unitCall");
        QTest::newRow("remove") << QStringLiteral("remove") << true << "deb-systemd-helper mask talmo-update.path";
        QTest::newRow("purge") << QStringLiteral("purge") << false << "deb-systemd-helper purge talmo-update.path";
    }
    void postrm()
    {
        QFETCH(QString, action);
        QFETCH(bool, siteKept);
        QFETCH(QString, unitCall);
        QTemporaryDir root;
        const QString site = root.path() + kSiteDir;
        const QString spool = root.path() + kSpoolDir;
        QVERIFY(writeFile(site + QStringLiteral("/LOG/journal.db"), "journal"));
        QVERIFY(writeFile(spool + QStringLiteral("/result/r.result"), "an answer"));
        QVERIFY(writeFile(root.path() + QStringLiteral("/var/lib/other/file"), "another package's"));
        QString error;
        const auto calls = runScript(root.path(), QStringLiteral("postrm"), {action}, &error);
        QVERIFY2(calls, qPrintable(error));
        QVERIFY2(calls->contains(unitCall.toUtf8()), calls->constData());
        QVERIFY2(!calls->contains("systemctl"), calls->constData());
        QCOMPARE(QFileInfo::exists(site + QStringLiteral("/LOG/journal.db")), siteKept);
        QCOMPARE(QFileInfo::exists(spool + QStringLiteral("/result/r.result")), siteKept);
        QVERIFY(QFileInfo::exists(root.path() + QStringLiteral("/var/lib/other/file")));
        QVERIFY(QFileInfo(root.path() + QStringLiteral("/opt")).isDir());
        QCOMPARE(modeOf(root.path() + QStringLiteral("/opt")), 0755);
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

    // The workstation from the unpacked folder, pointed at the scratch root's
    // site folder as the package points it at /var/lib/talmo: it loads its
    // link library, reads Talmo.INI and makes LOG/ in the site folder, for
    // the group and nobody else, finds help/ beside itself and, with a
    // database nobody runs, asks for the connection. It writes nothing
    // beside itself.
    void workstationStarts()
    {
        QVERIFY(writeFile(m_folder + u'/' + SiteFolder::pointerFileName(), m_site.toUtf8() + '\n'));
        QVERIFY(writeIniPointingNowhere());
        const QStringList before = programFolderListing();
        QTemporaryDir tmp;
        QProcess p;
        start(p, QStringLiteral("Talmo"), tmp.path());
        QByteArray err;
        QVERIFY2(waitForError(p, err, QStringLiteral("window shown: FCParam: Параметры соединения с БД\n").toUtf8(), 60000),
                 err.constData());
        QVERIFY(QFile::exists(m_folder + QStringLiteral("/help/index.html")));
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(!err.contains("error while loading shared libraries"), err.constData());
        const QString log = m_site + QStringLiteral("/LOG/");
        QCOMPARE(modeOf(log) & 0777, 0770);
        const QStringList logs = QDir(log).entryList({QStringLiteral("log_*.txt")}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        QCOMPARE(modeOf(log + logs.first()), 0660);
        QCOMPARE(programFolderListing(), before);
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
