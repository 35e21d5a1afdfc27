// The updater's run without its window, from a network folder: fetch, the
// signature check, the unpacking, and the messages in the order shown.
#include "RenewSite.h"
#include "Renewal.h"

#include <QtTest>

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

    // The key of the site's INI when set, else the built-in one.
    void publicKeySetting()
    {
        QTemporaryDir dir;
        Renewal r(dir.path());
        QCOMPARE(r.publicKey(), UpdateSignature::builtInPublicKey());
        // The built-in key is 64 characters long, while a key from the INI is handed on whatever
        // its length, as "ab" below shows.
        QCOMPARE(r.publicKey().size(), 64);
        IniFile(dir.filePath(QStringLiteral("Talmo.INI")))
            .writeString(QStringLiteral("Update"), QStringLiteral("PublicKey"), QStringLiteral(" ab "));
        // The same object gives the new key, so the INI is read at the call and not once in the
        // constructor. Blanks around the value are dropped.
        QCOMPARE(r.publicKey(), QStringLiteral("ab"));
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
        // A missing signature already stops fetch(). In the other rows a signature is there, so
        // fetch() succeeds and the refusal comes from UnRarFile().
        if (how == u"unsigned") {
            QVERIFY(site.publish(QStringLiteral("Talmo.zip"), good, QString()));
            QVERIFY(!r.fetch({archive, false}, &messages));
            QCOMPARE(messages, Renewal::Messages({err(Renewal::signatureMissingText()), err(Renewal::failedText())}));
        } else {
            QString otherPublic, otherSecret;
            QVERIFY(UpdateSignature::makeKeyPair(&otherPublic, &otherSecret));
            // A signature by the other key is well formed, but the INI names only the site's
            // public key, so it must not count.
            QVERIFY(
                site.publish(QStringLiteral("Talmo.zip"), good, how == u"another key" ? otherSecret : site.secretKey));
            if (how == u"changed") {
                QFile f(archive);
                // One byte added after the signing, which leaves the .sig file describing the
                // shorter archive.
                QVERIFY(f.open(QIODevice::Append));
                f.write("x");
            } else if (how == u"other") {
                // Both signatures come from the right key, so this row shows that a signature
                // holds only for the bytes it was made for. QFile::copy() does not overwrite,
                // hence the removal before it.
                QVERIFY(site.publish(QStringLiteral("Other.zip"), "other", site.secretKey));
                QVERIFY(QFile::remove(archive + QStringLiteral(".sig")));
                QVERIFY(
                    QFile::copy(site.published() + QStringLiteral("Other.zip.sig"), archive + QStringLiteral(".sig")));
            }
            QVERIFY(r.fetch({archive, false}, &messages));
            QCOMPARE(r.UnRarFile(Renewal::archiveName()),
                     Renewal::Messages({err(Renewal::signatureWrongText(r.archivePath()))}));
        }
        // The program is untouched, and no refused archive lies beside it, since the listing would
        // show that too.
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
};

QTEST_GUILESS_MAIN(TestRenewal)
#include "tst_renewal.moc"
