// The root update service's program (TalmoUpdateInstall) run directly on a
// staged spool folder, as the path unit runs it: what a guard put into
// incoming/ is installed or refused, the answer is read back as the guard's
// RenewTalmo reads it, and nothing planted in the spool is followed. Cases
// that need other owners than the test's own run only as root.
#include "SpoolSite.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

Renewal::Message err(const QString &text)
{
    return {true, text};
}
Renewal::Message info(const QString &text)
{
    return {false, text};
}

constexpr uid_t kNobody = 65534;

int modeOf(const QString &path)
{
    struct stat st
    { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

namespace QTest {
template<> char *toString(const Renewal::Message &m)
{
    return qstrdup(((m.error ? QStringLiteral("error: ") : QStringLiteral("info: ")) + m.text).toUtf8().constData());
}
} // namespace QTest

class TestUpdateService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A good signed update: installed into the program folder, the answer
    // readable by the group and written by the service alone, the request
    // and its files gone from incoming/, the service's copies from work/.
    void installs()
    {
        SpoolSite site;
        QVERIFY(site.setUp());
        QVERIFY(site.stage(QStringLiteral("r1"), ArchiveMaker::zip(ArchiveMaker::goodSet()), site.secretKey));
        QByteArray said;
        QCOMPARE(site.runService(&said), 0);
        QCOMPARE(site.answer(QStringLiteral("r1")), Renewal::Messages({info(Renewal::doneText())}));
        QCOMPARE(site.listing(), RenewSite::newFiles());
        QCOMPARE(site.incomingEntries(), QStringList());
        QCOMPARE(QDir(site.spool().work()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({QStringLiteral("lock")}));
        QCOMPARE(modeOf(site.spool().work()), 0700);
        const QString result = site.spool().resultOf(QStringLiteral("r1"));
        QCOMPARE(modeOf(result), 0640);
        QCOMPARE(QFileInfo(result).ownerId(), ::geteuid());
        // The journal of the service names the request and its outcome.
        QVERIFY2(said.contains("request r1 of uid "), said.constData());
        // Nothing waits: a second run finds nothing to do.
        QCOMPARE(site.runService(), 0);
    }

    // What an update brings anew gets the program folder's usual modes
    // whatever the umask of whoever started the service: the guards run it.
    void newFilesReadableByAll()
    {
        SpoolSite site;
        QVERIFY(site.setUp());
        QVERIFY(site.stage(
            QStringLiteral("modes"),
            ArchiveMaker::zip({{QStringLiteral("docs/sub/new.txt"), "text"},
                               {QStringLiteral("tool"), "#!/bin/sh\n", ArchiveMaker::Entry::File, {}, 0700}}),
            site.secretKey));
        // A tight umask where the service is started.
        const mode_t before = ::umask(077);
        const int exit = site.runService();
        ::umask(before);
        QCOMPARE(exit, 0);
        QCOMPARE(site.answer(QStringLiteral("modes")), Renewal::Messages({info(Renewal::doneText())}));
        QCOMPARE(modeOf(site.program() + QStringLiteral("docs")), 0755);
        QCOMPARE(modeOf(site.program() + QStringLiteral("docs/sub")), 0755);
        QCOMPARE(modeOf(site.program() + QStringLiteral("docs/sub/new.txt")), 0644);
        QCOMPARE(modeOf(site.program() + QStringLiteral("tool")), 0755);
    }

    // What the service refuses leaves the programs as they were, says why,
    // and takes the request away all the same.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("signedWith"); // "site", "other", "none"
        QTest::addColumn<QString>("version");    // empty: the installed one
        QTest::addColumn<QString>("expected");   // the message's kind
        const QByteArray good = ArchiveMaker::zip(ArchiveMaker::goodSet());
        QTest::newRow("another key") << good << "other"
                                     << ""
                                     << "signature";
        QTest::newRow("no signature") << good << "none"
                                      << ""
                                      << "signature";
        QTest::newRow("older version") << good << "site"
                                       << "1.0.0.0"
                                       << "older";
        QTest::newRow("damaged archive") << QByteArray("PK\x03\x04 not really") << "site"
                                         << ""
                                         << "damaged";
        QTest::newRow("climbing entry") << ArchiveMaker::zip(
            {{QStringLiteral("Talmo"), "new"}, {QStringLiteral("../../x"), "evil"}})
                                        << "site"
                                        << ""
                                        << "refused:../../x";
        QTest::newRow("the site's Talmo.INI")
            << ArchiveMaker::zip({{QStringLiteral("Talmo"), "new"}, {QStringLiteral("Talmo.INI"), "[LoginK]"}})
            << "site"
            << ""
            << "refused:Talmo.INI";
        QTest::newRow("link entry") << ArchiveMaker::zip(
            {{QStringLiteral("Talmo"), "new"},
             {QStringLiteral("help"), {}, ArchiveMaker::Entry::Symlink, QStringLiteral("/etc")}})
                                    << "site"
                                    << ""
                                    << "refused:help";
        QTest::newRow("over the bound") << ArchiveMaker::zip(
            {{QStringLiteral("Talmo"), "new"}, {QStringLiteral("big"), QByteArray(3 << 20, 'b')}})
                                        << "site"
                                        << ""
                                        << "too large";
        QTest::newRow("archive over the copy bound") << QByteArray(4 << 20, 'z') << "site"
                                                     << ""
                                                     << "too large";
    }
    void refused()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, signedWith);
        QFETCH(QString, version);
        QFETCH(QString, expected);
        SpoolSite site;
        QVERIFY(site.setUp());
        IniFile(site.program() + QStringLiteral("Talmo.INI"))
            .writeInteger(QStringLiteral("Update"), QStringLiteral("MaxUnpackedMB"), 2);
        QString otherPublic, otherSecret;
        QVERIFY(UpdateSignature::makeKeyPair(&otherPublic, &otherSecret));
        const QString key = signedWith == u"site" ? site.secretKey : signedWith == u"other" ? otherSecret : QString();
        const VersionRecord::Parts v =
            version.isEmpty() ? VersionRecord::compiledIn() : *VersionRecord::fromText(version);
        const QString id = QStringLiteral("refused-1");
        QVERIFY(site.stage(id, archive, key, v));
        QCOMPARE(site.runService(), 0);
        const QString shown = site.spool().archiveOf(id);
        Renewal::Message want;
        if (expected == u"signature")
            want = err(Renewal::signatureWrongText(shown));
        else if (expected == u"older")
            want = err(Renewal::olderText(shown, v, VersionRecord::compiledIn()));
        else if (expected == u"damaged")
            want = err(Renewal::damagedText(shown));
        else if (expected == u"too large")
            want = err(Renewal::tooLargeText(shown));
        else
            want = err(Renewal::refusedText(shown, expected.mid(8)));
        QCOMPARE(site.answer(id), Renewal::Messages({want}));
        QCOMPARE(site.listing(), RenewSite::oldFiles());
        QCOMPARE(site.incomingEntries(), QStringList());
        QVERIFY(!QFileInfo::exists(site.dir.filePath(QStringLiteral("x"))));
    }

    // The key is the service's key file alone, and only one nobody but root
    // (the service's own account) may change: a key a guard wrote into
    // Talmo.INI, or a key file of another owner, installs nothing.
    void keyNotTheServices_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("key from Talmo.INI only") << "ini";
        QTest::newRow("key file writable by the group") << "group";
        QTest::newRow("key file of another user") << "owner";
    }
    void keyNotTheServices()
    {
        QFETCH(QString, kind);
        if (kind == u"owner" && ::geteuid() != 0)
            QSKIP("giving the key file to another user needs root");
        SpoolSite site;
        QVERIFY(site.setUp());
        const QByteArray keyFile = QFile::encodeName(site.keyFile());
        QString signingKey = site.secretKey;
        if (kind == u"ini") {
            // A guard's own key pair, its public half where the guards may write.
            QString guardPublic;
            QVERIFY(UpdateSignature::makeKeyPair(&guardPublic, &signingKey));
            IniFile(site.program() + QStringLiteral("Talmo.INI"))
                .writeString(QStringLiteral("Update"), QStringLiteral("PublicKey"), guardPublic);
            QVERIFY(QFile::remove(site.keyFile()));
        } else if (kind == u"group") {
            QVERIFY(::chmod(keyFile.constData(), 0664) == 0);
        } else {
            QVERIFY(::chown(keyFile.constData(), kNobody, gid_t(-1)) == 0);
        }
        const QString id = QStringLiteral("key");
        QVERIFY(site.stage(id, ArchiveMaker::zip(ArchiveMaker::goodSet()), signingKey));
        QCOMPARE(site.runService(), 0);
        const QString text = kind == u"ini" && UpdateSignature::builtInPublicKey().isEmpty()
            ? Renewal::noKeyText(site.keyFile())
            : kind == u"ini" ? Renewal::signatureWrongText(site.spool().archiveOf(id))
                             : Renewal::keyUnreadableText(site.keyFile());
        QCOMPARE(site.answer(id), Renewal::Messages({err(text)}));
        QCOMPARE(site.listing(), RenewSite::oldFiles());
    }

    // Links and other things planted in the spool are never followed: an
    // archive or signature that is a link (to a good signed update, even),
    // a hard link, a pipe, a request that is no file. An answer whose name
    // a link takes replaces the link and leaves its target alone.
    void plantedInSpool_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("expected"); // "done", "open:<reason>", "signature", "request"
        QTest::newRow("archive a link to a signed update") << "archive link"
                                                           << "open:это символическая ссылка";
        QTest::newRow("archive a second name of a file") << "archive hard link"
                                                         << "open:у файла есть другие имена (жёсткие ссылки)";
        QTest::newRow("archive a pipe") << "archive fifo"
                                        << "open:это не обычный файл";
        QTest::newRow("archive missing") << "archive missing"
                                         << "open:файла нет";
        QTest::newRow("signature a link to its manifest") << "signature link"
                                                          << "signature";
        QTest::newRow("request a link") << "request link"
                                        << "request";
        QTest::newRow("request a folder") << "request folder"
                                          << "request";
        QTest::newRow("answer's place a link to a root file") << "result link"
                                                              << "done";
    }
    void plantedInSpool()
    {
        QFETCH(QString, planted);
        QFETCH(QString, expected);
        SpoolSite site;
        QVERIFY(site.setUp());
        const UpdateSpool spool = site.spool();
        const QString id = QStringLiteral("planted");
        // A good signed update elsewhere, which a followed link would install.
        QVERIFY(site.publish(QStringLiteral("Talmo.zip"), ArchiveMaker::zip(ArchiveMaker::goodSet()), site.secretKey));
        const QString published = site.published() + QStringLiteral("Talmo.zip");
        const QString victim = site.dir.filePath(QStringLiteral("victim"));
        QVERIFY(ArchiveMaker::writeFile(victim, "root's own"));
        QVERIFY(::chmod(QFile::encodeName(victim).constData(), 0600) == 0);

        QVERIFY(site.stage(id, ArchiveMaker::zip(ArchiveMaker::goodSet()), site.secretKey, VersionRecord::compiledIn(),
                           false));
        const QByteArray archive = QFile::encodeName(spool.archiveOf(id));
        const QByteArray request = QFile::encodeName(spool.requestOf(id));
        if (planted == u"archive link" || planted == u"archive hard link") {
            // The published update's own archive and manifest, which check.
            QVERIFY(QFile::remove(spool.archiveOf(id)) && QFile::remove(spool.signatureOf(id)));
            QVERIFY(QFile::copy(published + QStringLiteral(".sig"), spool.signatureOf(id)));
            const QByteArray target = QFile::encodeName(published);
            QVERIFY((planted == u"archive link" ? ::symlink(target.constData(), archive.constData())
                                                : ::link(target.constData(), archive.constData()))
                    == 0);
        } else if (planted == u"archive fifo") {
            QVERIFY(QFile::remove(spool.archiveOf(id)));
            QVERIFY(::mkfifo(archive.constData(), 0600) == 0);
        } else if (planted == u"archive missing") {
            QVERIFY(QFile::remove(spool.archiveOf(id)));
        } else if (planted == u"signature link") {
            const QString manifest = site.dir.filePath(QStringLiteral("manifest"));
            QVERIFY(QFile::rename(spool.signatureOf(id), manifest));
            QVERIFY(
                ::symlink(QFile::encodeName(manifest).constData(), QFile::encodeName(spool.signatureOf(id)).constData())
                == 0);
        } else if (planted == u"result link") {
            QVERIFY(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(spool.resultOf(id)).constData())
                    == 0);
        }
        if (planted == u"request link")
            QVERIFY(::symlink(QFile::encodeName(victim).constData(), request.constData()) == 0);
        else if (planted == u"request folder")
            QVERIFY(QDir().mkpath(spool.requestOf(id) + QStringLiteral("/inside")));
        else
            QVERIFY(ArchiveMaker::writeFile(spool.requestOf(id), "Talmo update request\n"));

        QByteArray said;
        QCOMPARE(site.runService(&said), 0);
        const QString shown = spool.archiveOf(id);
        Renewal::Message want;
        if (expected == u"done")
            want = info(Renewal::doneText());
        else if (expected == u"signature")
            want = err(Renewal::signatureWrongText(shown));
        else if (expected == u"request")
            want = err(Renewal::requestRefusedText(spool.requestOf(id)));
        else
            want = err(Renewal::withReason(Renewal::openErrorText(shown), expected.mid(5)));
        QCOMPARE(site.answer(id), Renewal::Messages({want}));
        QCOMPARE(site.listing(), expected == u"done" ? RenewSite::newFiles() : RenewSite::oldFiles());
        // What the links pointed at is as it was; the links themselves are gone.
        QCOMPARE(readFile(victim), QByteArray("root's own"));
        QCOMPARE(modeOf(victim), 0600);
        QVERIFY(QFileInfo(published).isFile() && !QFileInfo(published).isSymLink());
        QCOMPARE(site.incomingEntries(), QStringList());
        QVERIFY(!QFileInfo(spool.resultOf(id)).isSymLink());
        // A folder a guard filled is put out of reach, not walked.
        if (planted == u"request folder")
            QCOMPARE(QDir(spool.work()).entryList({QStringLiteral("refused-*")}, QDir::Dirs).size(), 1);
    }

    // The guard's updater checked the archive and then changed it: the
    // service checks its own copy again and refuses it.
    void swappedAfterTheGuardsCheck()
    {
        SpoolSite site;
        QVERIFY(site.setUp());
        const UpdateSpool spool = site.spool();
        const QString id = QStringLiteral("swapped");
        QVERIFY(site.stage(id, ArchiveMaker::zip(ArchiveMaker::goodSet()), site.secretKey, VersionRecord::compiledIn(),
                           false));
        Renewal guard(site.program());
        Renewal::Messages messages;
        QVERIFY(guard.checkSigned(spool.archiveOf(id), spool.signatureOf(id), spool.archiveOf(id), &messages));
        QCOMPARE(messages, Renewal::Messages());
        QVERIFY(ArchiveMaker::writeFile(spool.archiveOf(id),
                                        ArchiveMaker::zip({{QStringLiteral("Talmo"), "a guard's own program"}})));
        QString error;
        QVERIFY2(spool.submit(id, &error), qPrintable(error));
        QCOMPARE(site.runService(), 0);
        QCOMPARE(site.answer(id), Renewal::Messages({err(Renewal::signatureWrongText(spool.archiveOf(id)))}));
        QCOMPARE(site.listing(), RenewSite::oldFiles());
    }

    // Several requests are served one after the other, oldest first: the
    // newer one's files are what stays.
    void oldestFirst()
    {
        SpoolSite site;
        QVERIFY(site.setUp());
        const UpdateSpool spool = site.spool();
        QVERIFY(site.stage(QStringLiteral("later"), ArchiveMaker::zip({{QStringLiteral("Talmo"), "second update"}}),
                           site.secretKey));
        QVERIFY(site.stage(QStringLiteral("earlier"), ArchiveMaker::zip({{QStringLiteral("Talmo"), "first update"}}),
                           site.secretKey));
        const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(spool.requestOf(QStringLiteral("earlier"))).constData(), times,
                            AT_SYMLINK_NOFOLLOW)
                == 0);
        QCOMPARE(site.runService(), 0);
        for (const char *id : {"earlier", "later"})
            QCOMPARE(site.answer(QLatin1String(id)), Renewal::Messages({info(Renewal::doneText())}));
        QCOMPARE(readFile(site.program() + QStringLiteral("Talmo")), QByteArray("second update"));
        QCOMPARE(site.incomingEntries(), QStringList());
    }

    // A spool whose folders are not as the package makes them is not
    // trusted: nothing is taken, the request waits, the service says why.
    void spoolNotTrusted_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("spool writable by the group") << "spool mode";
        QTest::newRow("result/ writable by the group") << "result mode";
        QTest::newRow("result/ a link") << "result link";
        QTest::newRow("work/ open to the group") << "work mode";
        QTest::newRow("incoming/ another user's") << "incoming owner";
    }
    void spoolNotTrusted()
    {
        QFETCH(QString, kind);
        if (kind == u"incoming owner" && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        SpoolSite site;
        QVERIFY(site.setUp());
        const UpdateSpool spool = site.spool();
        QVERIFY(site.stage(QStringLiteral("waits"), ArchiveMaker::zip(ArchiveMaker::goodSet()), site.secretKey));
        const QByteArray results = QFile::encodeName(spool.results());
        if (kind == u"spool mode") {
            QVERIFY(::chmod(QFile::encodeName(site.spoolFolder()).constData(), 0775) == 0);
        } else if (kind == u"result mode") {
            QVERIFY(::chmod(results.constData(), 0770) == 0);
        } else if (kind == u"result link") {
            const QString elsewhere = site.dir.filePath(QStringLiteral("elsewhere"));
            QVERIFY(QDir().mkpath(elsewhere));
            QVERIFY(QDir().rmdir(spool.results()));
            QVERIFY(::symlink(QFile::encodeName(elsewhere).constData(),
                              QFile::encodeName(site.spoolFolder() + QStringLiteral("/result")).constData())
                    == 0);
        } else if (kind == u"work mode") {
            QVERIFY(QDir().mkpath(spool.work()));
            QVERIFY(::chmod(QFile::encodeName(spool.work()).constData(), 0750) == 0);
        } else {
            QVERIFY(::chown(QFile::encodeName(spool.incoming()).constData(), kNobody, gid_t(-1)) == 0);
        }
        QByteArray said;
        QCOMPARE(site.runService(&said), 1);
        QVERIFY2(said.contains("spool refused: "), said.constData());
        QVERIFY(spool.waiting(QStringLiteral("waits")));
        QCOMPARE(site.listing(), RenewSite::oldFiles());
        QVERIFY(QDir(site.dir.filePath(QStringLiteral("elsewhere"))).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUpdateService)
#include "tst_updateservice.moc"
