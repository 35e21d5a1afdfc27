// The updater's run without its window, from a network folder: fetch, the
// signature check, the unpacking, and the messages in the order shown.
#include "RenewSite.h"
#include "renewtalmo/Renewal.h"
#include "renewtalmo/UpdateSpool.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first field marks an error. Message lists are compared whole, so kind, text and order must
// all match.
Renewal::Message err(const QString &text)
{
    return {true, text};
}
Renewal::Message info(const QString &text)
{
    return {false, text};
}

} // namespace

class TestRenewal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Defaults of LoginK are the updater's own: no user name.
    void loginDefaults()
    {
        // The folder is empty, so no INI can supply values and what comes back are the defaults.
        QTemporaryDir dir;
        const LoginParams p = Renewal(dir.path()).loginParams();
        QCOMPARE(p.userName, QString());
        QCOMPARE(p.hostName, QStringLiteral("(local)"));
        QCOMPARE(p.database, QStringLiteral("verkas_ms"));
        QCOMPARE(p.mssql, 2000);
    }

    // An installed site: the settings come from the folder talmo-site names;
    // the update itself is fetched beside the programs it replaces.
    void siteFolderHoldsIni()
    {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("opt/"));
        const QString site = dir.filePath(QStringLiteral("var"));
        QVERIFY(QDir().mkpath(program) && QDir().mkpath(site));
        QVERIFY(ArchiveMaker::writeFile(program + QStringLiteral("talmo-site"), site.toUtf8() + '\n'));
        IniFile(program + QStringLiteral("Talmo.INI"))
            .writeString(QStringLiteral("LoginK"), QStringLiteral("Database"),
                         QStringLiteral("left in the program folder"));
        IniFile ini(site + QStringLiteral("/Talmo.INI"));
        QVERIFY(ini.writeString(QStringLiteral("LoginK"), QStringLiteral("Database"), QStringLiteral("site")));
        QVERIFY(ini.writeInteger(QStringLiteral("Update"), QStringLiteral("MaxUnpackedMB"), 2));
        const Renewal r(program);
        QCOMPARE(r.loginParams().database, QStringLiteral("site"));
        QCOMPARE(r.limits().maxTotalBytes, qint64(2) * 1024 * 1024);
        QCOMPARE(r.archivePath(), program + QStringLiteral("Talmo.zip"));
    }

    void sourceRule_data()
    {
        QTest::addColumn<QVariant>("doUpdate");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("http");
        QTest::newRow("http, bare host") << QVariant(QStringLiteral("1")) << "updates.site/Talmo.zip"
                                         << "http://updates.site/Talmo.zip" << true;
        QTest::newRow("http, as stored") << QVariant(QStringLiteral("1")) << "http://h/Talmo.zip"
                                         << "http://h/Talmo.zip" << true;
        QTest::newRow("https, as stored") << QVariant(QStringLiteral("1")) << "https://h/Talmo.zip"
                                          << "https://h/Talmo.zip" << true;
        QTest::newRow("capitals get the prefix") << QVariant(QStringLiteral("1")) << "HTTP://h/Talmo.zip"
                                                 << "http://HTTP://h/Talmo.zip" << true;
        QTest::newRow("mode 2: a path") << QVariant(QStringLiteral("2")) << "/mnt/upd/Talmo.zip"
                                        << "/mnt/upd/Talmo.zip" << false;
        QTest::newRow("mode 0: a path") << QVariant(QStringLiteral("0")) << "h/Talmo.zip"
                                        << "h/Talmo.zip" << false;
        QTest::newRow("empty mode: a path") << QVariant(QStringLiteral("")) << "h"
                                            << "h" << false;
        // A database field without a value arrives as a null QVariant and must act like the empty
        // text above.
        QTest::newRow("null mode: a path") << QVariant() << "h"
                                           << "h" << false;
    }
    void sourceRule()
    {
        QFETCH(QVariant, doUpdate);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(bool, http);
        const Renewal::Source s = Renewal::sourceFrom(doUpdate, stored);
        QCOMPARE(s.text, shown);
        QCOMPARE(s.http, http);
    }

    // The key comes from the key file alone, never from Talmo.INI (the
    // guards' file), and only from a file nobody but its owner may change.
    void publicKeyFile_data()
    {
        QTest::addColumn<bool>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("read"); // Renewal::KeyRead
        QTest::addColumn<QString>("key");
        const QString builtIn = UpdateSignature::builtInPublicKey();
        QTest::newRow("no file: the built-in key")
            << false << QByteArray() << 0644 << 0755
            << int(builtIn.isEmpty() ? Renewal::KeyRead::None : Renewal::KeyRead::Read) << builtIn;
        QTest::newRow("one line, trimmed")
            << true << QByteArray(" ab \n") << 0644 << 0755 << int(Renewal::KeyRead::Read) << QStringLiteral("ab");
        QTest::newRow("first line only") << true << QByteArray("k1\r\nk2\n") << 0444 << 0755
                                         << int(Renewal::KeyRead::Read) << QStringLiteral("k1");
        QTest::newRow("the group may write it")
            << true << QByteArray("ab\n") << 0664 << 0755 << int(Renewal::KeyRead::Unreadable) << QString();
        QTest::newRow("others may write it")
            << true << QByteArray("ab\n") << 0646 << 0755 << int(Renewal::KeyRead::Unreadable) << QString();
        QTest::newRow("the group may write its folder")
            << true << QByteArray("ab\n") << 0644 << 02775 << int(Renewal::KeyRead::Unreadable) << QString();
    }
    void publicKeyFile()
    {
        QFETCH(bool, file);
        QFETCH(QByteArray, content);
        QFETCH(int, fileMode);
        QFETCH(int, folderMode);
        QFETCH(int, read);
        QFETCH(QString, key);
        QTemporaryDir dir;
        const QString etc = dir.filePath(QStringLiteral("etc"));
        QVERIFY(QDir().mkpath(etc));
        const QString keyFile = etc + QStringLiteral("/update-key");
        if (file) {
            QVERIFY(ArchiveMaker::writeFile(keyFile, content));
            QVERIFY(::chmod(QFile::encodeName(keyFile).constData(), mode_t(fileMode)) == 0);
        }
        QVERIFY(::chmod(QFile::encodeName(etc).constData(), mode_t(folderMode)) == 0);
        IniFile(dir.filePath(QStringLiteral("Talmo.INI")))
            .writeString(QStringLiteral("Update"), QStringLiteral("PublicKey"),
                         QStringLiteral("from the guards' file"));
        qputenv("TALMO_TEST_UPDATE_KEY", QFile::encodeName(keyFile));
        QCOMPARE(Renewal::keyFile(), keyFile);
        QString got;
        QCOMPARE(int(Renewal(dir.path()).publicKey(&got)), read);
        if (read == int(Renewal::KeyRead::Read))
            QCOMPARE(got, key);
    }

    // A folder where the key file should be is no key.
    void keyFileIsAFolder()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("update-key")));
        qputenv("TALMO_TEST_UPDATE_KEY", QFile::encodeName(dir.filePath(QStringLiteral("update-key"))));
        QString got;
        QCOMPARE(Renewal(dir.path()).publicKey(&got), Renewal::KeyRead::Unreadable);
    }

    // From the folder source to the program files, archive kinds alike.
    void folderRun_data()
    {
        // Each kind is published below as Talmo.zip, so the unpacking has to tell them apart by
        // content and not by the file's ending.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("zip") << ArchiveMaker::zip(ArchiveMaker::goodSet());
        QTest::newRow("rar4") << ArchiveMaker::rar4Stored(ArchiveMaker::goodSet());
        QTest::newRow("rar5") << ArchiveMaker::rar5Stored(ArchiveMaker::goodSet());
    }
    void folderRun()
    {
        QFETCH(QByteArray, bytes);
        RenewSite site;
        QVERIFY(site.setUp());
        QVERIFY(site.publish(QStringLiteral("Talmo.zip"), bytes, site.secretKey));
        Renewal r(site.program());
        Renewal::Messages messages;
        // The false marks the source as a path. fetch() only brings the update over and reports
        // it; the signature is checked and the files are replaced in UnRarFile().
        QVERIFY(r.fetch({site.published() + QStringLiteral("Talmo.zip"), false}, &messages));
        QCOMPARE(messages, Renewal::Messages({info(Renewal::receivedText())}));
        QCOMPARE(r.UnRarFile(Renewal::archiveName()), Renewal::Messages({info(Renewal::doneText())}));
        // The lists must be equal, so a fetched archive or signature left among the program files
        // would fail here as well.
        QCOMPARE(site.listing(), RenewSite::newFiles());
        // The published update stays where it is for the next workstation.
        QVERIFY(QFile::exists(site.published() + QStringLiteral("Talmo.zip")));
    }

    void missingSource()
    {
        RenewSite site;
        QVERIFY(site.setUp());
        Renewal r(site.program());
        Renewal::Messages messages;
        // Nothing was published. The reason is reported first and the general failure after it,
        // both as errors.
        QVERIFY(!r.fetch({site.published() + QStringLiteral("Talmo.zip"), false}, &messages));
        QCOMPARE(messages, Renewal::Messages({err(Renewal::notFoundText()), err(Renewal::failedText())}));
        QCOMPARE(site.listing(), RenewSite::oldFiles());
    }

    // Unsigned and wrongly signed updates are never unpacked, and not kept.
    void signatureRefused_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("unsigned") << "unsigned";
        QTest::newRow("another key") << "another key";
        QTest::newRow("changed after signing") << "changed";
        QTest::newRow("signature of another archive") << "other";
    }
    void signatureRefused()
    {
        QFETCH(QString, how);
        RenewSite site;
        QVERIFY(site.setUp());
        const QByteArray good = ArchiveMaker::zip(ArchiveMaker::goodSet());
        const QString archive = site.published() + QStringLiteral("Talmo.zip");
        Renewal r(site.program());
        Renewal::Messages messages;
        if (how == u"unsigned") {
            QVERIFY(site.publish(QStringLiteral("Talmo.zip"), good, QString()));
            QVERIFY(!r.fetch({archive, false}, &messages));
            QCOMPARE(messages,
                     Renewal::Messages({err(Renewal::withReason(Renewal::signatureMissingText(),
                                                                QStringLiteral("Файл не найден: ") + archive
                                                                    + QStringLiteral(".sig"))),
                                        err(Renewal::failedText())}));
        } else {
            QString otherPublic, otherSecret;
            QVERIFY(UpdateSignature::makeKeyPair(&otherPublic, &otherSecret));
            QVERIFY(
                site.publish(QStringLiteral("Talmo.zip"), good, how == u"another key" ? otherSecret : site.secretKey));
            if (how == u"changed") {
                QFile f(archive);
                QVERIFY(f.open(QIODevice::Append));
                f.write("x");
            } else if (how == u"other") {
                QVERIFY(site.publish(QStringLiteral("Other.zip"), "other", site.secretKey));
                QVERIFY(QFile::remove(archive + QStringLiteral(".sig")));
                QVERIFY(
                    QFile::copy(site.published() + QStringLiteral("Other.zip.sig"), archive + QStringLiteral(".sig")));
            }
            QVERIFY(r.fetch({archive, false}, &messages));
            QCOMPARE(r.UnRarFile(Renewal::archiveName()),
                     Renewal::Messages({err(Renewal::signatureWrongText(r.archivePath()))}));
        }
        QCOMPARE(site.listing(), RenewSite::oldFiles());
    }

    // Signed but unfit archives are kept for a look, and said.
    void unfitArchiveKept_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // A short tag instead of the text, as the real message contains the archive's path, which
        // is known only once the site exists. After "refused:" follows the entry's name.
        QTest::addColumn<QString>("message");
        QTest::newRow("damaged") << QByteArray("no archive") << "damaged";
        QTest::newRow("climbing entry") << ArchiveMaker::zip({{QStringLiteral("../x"), "evil"}}) << "refused:../x";
        // 2 << 20 is 2097152 bytes, twice the bound of 1 MB that the test sets in the INI.
        QTest::newRow("over the bound") << ArchiveMaker::zip({{QStringLiteral("big"), QByteArray(2 << 20, 'b')}})
                                        << "too large";
    }
    void unfitArchiveKept()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        RenewSite site;
        QVERIFY(site.setUp());
        IniFile(site.program() + QStringLiteral("Talmo.INI"))
            .writeInteger(QStringLiteral("Update"), QStringLiteral("MaxUnpackedMB"), 1);
        // Signed with the right key, so that the signature check passes and the archive itself is
        // what gets refused.
        QVERIFY(site.publish(QStringLiteral("Talmo.zip"), bytes, site.secretKey));
        Renewal r(site.program());
        Renewal::Messages messages;
        QVERIFY(r.fetch({site.published() + QStringLiteral("Talmo.zip"), false}, &messages));
        const QString path = r.archivePath();
        // mid(8) skips the eight characters of "refused:", which leaves "../x".
        const QString expected = message == u"damaged" ? Renewal::damagedText(path)
            : message == u"too large"                  ? Renewal::tooLargeText(path)
                                                       : Renewal::refusedText(path, message.mid(8));
        QCOMPARE(r.UnRarFile(Renewal::archiveName()), Renewal::Messages({err(expected)}));
        QVERIFY(QFile::exists(path));
        // The site's folder holds only the program and publishing folders. An entry "../x" written
        // out of the program folder would appear here as "x".
        QCOMPARE(QDir(site.dir.path()).entryList(QDir::Files), QStringList());
        QStringList files = site.listing();
        // Drops the kept archive, and anything whose name begins with its name, before the
        // comparison with the old files.
        files.removeIf([](const QString &f) { return f.startsWith(QLatin1String("Talmo.zip")); });
        QCOMPARE(files, RenewSite::oldFiles());
    }

    // The signed version against the installed one: older is refused and
    // not kept, the same is a reinstall; a workstation newer than the updater
    // raises the floor.
    void version_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("workstation"); // the record in the installed Talmo, if any
        QTest::addColumn<bool>("taken");
        const VersionRecord::Parts c = VersionRecord::compiledIn();
        const QString same = VersionRecord::toText(c);
        const QString newer = VersionRecord::toText({c.major, quint16(c.minor + 1), 0, 0});
        QTest::newRow("newer") << newer << QString() << true;
        QTest::newRow("the same: a reinstall") << same << QString() << true;
        QTest::newRow("older") << VersionRecord::toText({quint16(c.major - 1), 9, 9, 9}) << QString() << false;
        QTest::newRow("older than the workstation") << same << newer << false;
        QTest::newRow("as new as the workstation") << newer << newer << true;
    }
    void version()
    {
        QFETCH(QString, archive);
        QFETCH(QString, workstation);
        QFETCH(bool, taken);
        RenewSite site;
        QVERIFY(site.setUp());
        if (!workstation.isEmpty())
            QVERIFY(ArchiveMaker::writeFile(site.program() + QStringLiteral("Talmo"),
                                            "old program \x7FTVR1:" + workstation.toLatin1() + "\n"));
        const QStringList before = site.listing();
        const VersionRecord::Parts v = *VersionRecord::fromText(archive);
        QVERIFY(
            site.publish(QStringLiteral("Talmo.zip"), ArchiveMaker::zip(ArchiveMaker::goodSet()), site.secretKey, v));
        Renewal r(site.program());
        Renewal::Messages messages;
        QVERIFY(r.fetch({site.published() + QStringLiteral("Talmo.zip"), false}, &messages));
        if (taken) {
            QCOMPARE(r.UnRarFile(Renewal::archiveName()), Renewal::Messages({info(Renewal::doneText())}));
            QCOMPARE(site.listing(), RenewSite::newFiles());
            return;
        }
        QCOMPARE(r.UnRarFile(Renewal::archiveName()),
                 Renewal::Messages({err(Renewal::olderText(r.archivePath(), v, r.installedVersion()))}));
        QCOMPARE(site.listing(), before);
    }

    // The version line is signed: changed, the signature no longer fits.
    void versionChangedInManifest()
    {
        RenewSite site;
        QVERIFY(site.setUp());
        QVERIFY(site.publish(QStringLiteral("Talmo.zip"), ArchiveMaker::zip(ArchiveMaker::goodSet()), site.secretKey,
                             {1, 0, 0, 0}));
        const QString sig = site.published() + QStringLiteral("Talmo.zip.sig");
        QFile f(sig);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray manifest = f.readAll().replace("version 1.0.0.0", "version 9.0.0.0");
        f.close();
        QVERIFY(manifest.contains("version 9.0.0.0"));
        QVERIFY(ArchiveMaker::writeFile(sig, manifest));
        Renewal r(site.program());
        Renewal::Messages messages;
        QVERIFY(r.fetch({site.published() + QStringLiteral("Talmo.zip"), false}, &messages));
        QCOMPARE(r.UnRarFile(Renewal::archiveName()),
                 Renewal::Messages({err(Renewal::signatureWrongText(r.archivePath()))}));
        QCOMPARE(site.listing(), RenewSite::oldFiles());
    }

    // A key file that holds no key, one others may change, or none at all:
    // said as such, not as a wrong signature, and nothing is unpacked.
    void keyProblems_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no key file
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("none");
        QTest::newRow("not hex") << QByteArray("not hex\n") << 0644 << false;
        QTest::newRow("writable by the group") << QByteArray() << 0664 << false;
        if (UpdateSignature::builtInPublicKey().isEmpty())
            QTest::newRow("no key installed") << QByteArray() << -1 << true;
    }
    void keyProblems()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(bool, none);
        RenewSite site;
        QVERIFY(site.setUp());
        if (!content.isNull())
            QVERIFY(ArchiveMaker::writeFile(site.keyFile(), content));
        if (mode < 0)
            QVERIFY(QFile::remove(site.keyFile()));
        else
            QVERIFY(::chmod(QFile::encodeName(site.keyFile()).constData(), mode_t(mode)) == 0);
        QVERIFY(site.publish(QStringLiteral("Talmo.zip"), ArchiveMaker::zip(ArchiveMaker::goodSet()), site.secretKey));
        Renewal r(site.program());
        Renewal::Messages messages;
        QVERIFY(r.fetch({site.published() + QStringLiteral("Talmo.zip"), false}, &messages));
        const QString text = none ? Renewal::noKeyText(site.keyFile()) : Renewal::keyUnreadableText(site.keyFile());
        QCOMPARE(r.UnRarFile(Renewal::archiveName()), Renewal::Messages({err(text)}));
        QCOMPARE(site.listing(), RenewSite::oldFiles());
        QVERIFY(!QFile::exists(r.archivePath()));
    }

    // A copy from a folder is bounded like a download (the archive by
    // MaxUnpackedMB, the signature to a few hundred bytes), ends when cut
    // off, and leaves nothing of its own.
    void folderCopyBounds_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("archive over the bound") << "archive";
        QTest::newRow("signature over the bound") << "signature";
        QTest::newRow("cut off") << "cancel";
    }
    void folderCopyBounds()
    {
        QFETCH(QString, what);
        RenewSite site;
        QVERIFY(site.setUp());
        IniFile(site.program() + QStringLiteral("Talmo.INI"))
            .writeInteger(QStringLiteral("Update"), QStringLiteral("MaxUnpackedMB"), 1);
        const QString archive = site.published() + QStringLiteral("Talmo.zip");
        QVERIFY(site.publish(QStringLiteral("Talmo.zip"),
                             what == u"archive" ? QByteArray(3 << 20, 'a') : ArchiveMaker::zip(ArchiveMaker::goodSet()),
                             site.secretKey));
        if (what == u"signature")
            QVERIFY(ArchiveMaker::writeFile(archive + QStringLiteral(".sig"), QByteArray(4096, 's')));
        Renewal r(site.program());
        Renewal::Messages messages;
        const std::atomic<bool> cancel{what == u"cancel"};
        QVERIFY(!r.fetch({archive, false}, &messages, {}, &cancel));
        if (what == u"archive") {
            QCOMPARE(messages.size(), 1);
            QVERIFY2(messages[0].text.startsWith(Renewal::failedText() + QStringLiteral("\nКопирование прервано")),
                     qPrintable(messages[0].text));
        } else if (what == u"signature") {
            QCOMPARE(messages.size(), 2);
            QVERIFY(messages[0].text.startsWith(Renewal::signatureMissingText() + u'\n'));
        } else {
            QCOMPARE(messages, Renewal::Messages());
        }
        QCOMPARE(site.listing(), RenewSite::oldFiles());
    }

    // A run begins by removing what one killed midway left.
    void leftoversOfAKilledRun()
    {
        RenewSite site;
        QVERIFY(site.setUp());
        QVERIFY(ArchiveMaker::writeFile(site.program() + QStringLiteral("help/.renew-AbC123"), "half a file"));
        QVERIFY(ArchiveMaker::writeFile(site.program() + QStringLiteral(".fetch-XyZ789"), "half an archive"));
        QVERIFY(site.publish(QStringLiteral("Talmo.zip"), ArchiveMaker::zip(ArchiveMaker::goodSet()), site.secretKey));
        Renewal r(site.program());
        Renewal::Messages messages;
        QVERIFY(r.fetch({site.published() + QStringLiteral("Talmo.zip"), false}, &messages));
        QCOMPARE(r.UnRarFile(Renewal::archiveName()), Renewal::Messages({info(Renewal::doneText())}));
        QCOMPARE(site.listing(), RenewSite::newFiles());
    }

    // Unpacking without a fetch before it: the missing archive is told as an error in opening it,
    // not as a wrong signature.
    void noArchive()
    {
        RenewSite site;
        QVERIFY(site.setUp());
        Renewal r(site.program());
        QCOMPARE(r.UnRarFile(Renewal::archiveName()),
                 Renewal::Messages({err(Renewal::openErrorText(r.archivePath()))}));
    }

    // Which road a run takes: directly into a program folder this process
    // owns and may write; through the service's spool into one it may not
    // write or that is another's (root's run by a guard); directly when the
    // build has no spool, whatever the folder.
    void spoolRoad_data()
    {
        QTest::addColumn<QString>("folder"); // "own", "read-only", "another's"
        QTest::addColumn<bool>("spool");
        QTest::addColumn<bool>("expected");
        QTest::newRow("own folder") << "own" << true << false;
        QTest::newRow("read-only folder") << "read-only" << true << true;
        QTest::newRow("another's folder") << "another's" << true << true;
        QTest::newRow("another's folder, no spool") << "another's" << false << false;
    }
    void spoolRoad()
    {
        QFETCH(QString, folder);
        QFETCH(bool, spool);
        QFETCH(bool, expected);
        const bool root = ::geteuid() == 0;
        if (folder == u"another's" && !root)
            QSKIP("giving a folder to another user needs root");
        if (folder == u"read-only" && root)
            QSKIP("no mode keeps root from writing");
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.path());
        if (folder == u"read-only")
            QVERIFY(::chmod(path.constData(), 0555) == 0);
        else if (folder == u"another's")
            QVERIFY(::chown(path.constData(), 65534, gid_t(-1)) == 0);
        Renewal r(dir.path());
        r.setSpoolFolder(spool ? dir.filePath(QStringLiteral("spool")) : QString());
        QCOMPARE(r.usesSpool(), expected);
        ::chmod(path.constData(), 0755);
    }

    // The build's spool folder, or the test's.
    void spoolFolderSetting()
    {
        qputenv("TALMO_TEST_UPDATE_SPOOL", "/tmp/a test's spool");
        QCOMPARE(UpdateSpool::configured(), QStringLiteral("/tmp/a test's spool"));
        QCOMPARE(Renewal(QStringLiteral("/tmp")).spoolFolder(), QStringLiteral("/tmp/a test's spool"));
        qunsetenv("TALMO_TEST_UPDATE_SPOOL");
        QCOMPARE(UpdateSpool::configured(), QStringLiteral(TALMO_TEST_SPOOL_DIR));
        QCOMPARE(UpdateSpool(QStringLiteral("/var/spool/x")).requestOf(QStringLiteral("ab")),
                 QStringLiteral("/var/spool/x/incoming/ab.request"));
    }

    // The service's answer as the guard's updater reads it back: the
    // messages in order, texts of several lines whole; anything else is no
    // answer.
    void answerForm_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("read");
        QTest::newRow("an answer") << UpdateSpool::encode(
            {err(Renewal::withReason(Renewal::failedText(), QStringLiteral("причина"))), info(Renewal::doneText())})
                                   << true;
        QTest::newRow("no messages") << UpdateSpool::encode({}) << false;
        QTest::newRow("not JSON") << QByteArray("Разархивация завершена.") << false;
        QTest::newRow("a text that is no text") << QByteArray(R"({"messages":[{"error":true,"text":1}]})") << false;
        QTest::newRow("too long") << QByteArray(R"({"messages":[{"error":false,"text":")")
                + QByteArray(UpdateSpool::MaxResultBytes, 'x') + QByteArray(R"("}]})")
                                  << false;
    }
    void answerForm()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, read);
        const std::optional<Renewal::Messages> messages = UpdateSpool::decode(bytes);
        QCOMPARE(messages.has_value(), read);
        if (read)
            QCOMPARE(*messages,
                     Renewal::Messages({err(Renewal::withReason(Renewal::failedText(), QStringLiteral("причина"))),
                                        info(Renewal::doneText())}));
    }

    // Request names stay in their folder.
    void requestNames_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("valid");
        QTest::newRow("fresh") << UpdateSpool::newId() << true;
        QTest::newRow("letters, digits, - and _") << "Ab-9_z" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("climbing") << "../x" << false;
        QTest::newRow("hidden") << ".x" << false;
        QTest::newRow("a space") << "a b" << false;
        QTest::newRow("too long") << QString(65, u'a') << false;
    }
    void requestNames()
    {
        QFETCH(QString, id);
        QFETCH(bool, valid);
        QCOMPARE(UpdateSpool::validId(id), valid);
    }
};

QTEST_GUILESS_MAIN(TestRenewal)
#include "tst_renewal.moc"
