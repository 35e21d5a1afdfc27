// The update archive: names, kinds and size checked before anything is
// written, ZIP, RAR4 and RAR5 unpacked, and every file old or new after a failure.
#include "ArchiveMaker.h"
#include "UpdateArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using ArchiveMaker::Entry;
using UpdateArchive::Result;

// Lets QTest carry a Result in a data table: refused_data() declares a column of it and refused()
// fetches it back. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(UpdateArchive::Result)

namespace {

// A file that cannot be opened reads as "<missing>", so in a comparison it differs from a file
// that is there but empty.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The program folder as installed: old files, and a folder beside it that
// an escaping entry would reach.
struct Site
{
    // Everything a test touches lies under this one folder, which goes with the Site. The program
    // folder and the outside folder are siblings, so "../outside/x" taken from the program folder
    // lands where listing() sees it.
    QTemporaryDir dir;
    QString program() const { return dir.filePath(QStringLiteral("prog")); }
    QString outside() const { return dir.filePath(QStringLiteral("outside")); }
    QString archive() const { return dir.filePath(QStringLiteral("Talmo.zip")); }

    bool setUp()
    {
        // The folders come first because the files are written into them. mkpath() makes the
        // program folder on the way to "help", and the chain stops at the first step that fails.
        return QDir().mkpath(program() + QStringLiteral("/help")) && QDir().mkpath(outside())
            && ArchiveMaker::writeFile(program() + QStringLiteral("/Talmo"), "old program")
            && ArchiveMaker::writeFile(program() + QStringLiteral("/help/index.html"), "old help")
            && ArchiveMaker::writeFile(program() + QStringLiteral("/Talmo.txt"), "old text");
    }
    // The program folder's files and their contents, and no leftovers.
    QStringList listing() const
    {
        QStringList out;
        // The walk starts at the temporary folder and not at the program folder, so an escaped
        // file shows up as one line too many. Hidden files count as well, which brings out a
        // temporary file with a dot name. Folders are not listed, so a test that cares about an
        // empty one checks it itself.
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The archive is the test's own input, not a leftover. Contents are cut to 20 bytes to
            // keep a failure readable: "<html>new help</html>" appears as "<html>new help</html",
            // and longer text needs its own size check.
            if (path != archive())
                out << QDir(dir.path()).relativeFilePath(path) + u'=' + QString::fromLatin1(readAll(path).left(20));
        }
        // The iterator promises no order, so lists are comparable only once sorted.
        out.sort();
        return out;
    }
};

// Written in the order sort() gives, by character code: "Talmo.txt=" precedes "Talmo=" because '.'
// is below '=', and the capital T precedes the h of "help". A new line must keep to this order or
// the comparison fails.
const QStringList kOld = {QStringLiteral("prog/Talmo.txt=old text"), QStringLiteral("prog/Talmo=old program"),
                          QStringLiteral("prog/help/index.html=old help")};

// The Unix mode of `name`'s central directory record set to `mode`.
QByteArray withUnixMode(QByteArray zip, const QByteArray &name, quint16 mode)
{
    // Walks the central directory records by their signature. In a record the name's length is the
    // little-endian number at offset 28 and the name itself starts at offset 46. A record with
    // another name is passed over. The array came by value, so the caller's copy stays unchanged.
    for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0; at = zip.indexOf("PK\x01\x02", at + 4)) {
        const auto u16 = [&](qsizetype off) { return quint16(uchar(zip[at + off]) | uchar(zip[at + off + 1]) << 8); };
        if (zip.mid(at + 46, u16(28)) != name)
            continue;
        zip[at + 5] = 3; // made on Unix
        // The mode is the upper half of the four-byte external attributes at offset 38, low byte
        // first. For 0020644, which is 0x21a4, offset 40 gets 0xa4 and offset 41 gets 0x21.
        zip[at + 40] = char(mode & 0xff);
        zip[at + 41] = char(mode >> 8);
        return zip;
    }
    // No record has the name. The empty result would be reported as Damaged and not Refused, so a
    // misspelt name makes the "device" row fail instead of passing unnoticed.
    return {};
}

} // namespace

// Each test that unpacks builds its own Site, writes one archive into it, calls extract(), and
// then judges both the returned result and the files on disk. No Site is shared, so the tests do
// not depend on their order.
class TestRenewArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An empty "relative" means that the name is refused; otherwise it is the cleaned path with
    // forward slashes.
    void safeRelativePath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("relative");
        QTest::newRow("plain") << "Talmo"
                               << "Talmo";
        QTest::newRow("sub-folder") << "help/index.html"
                                    << "help/index.html";
        QTest::newRow("windows separators") << "help\\001.html"
                                            << "help/001.html";
        QTest::newRow("dot and doubled slashes") << "./help//a.html"
                                                 << "help/a.html";
        QTest::newRow("climbs") << "../Talmo"
                                << "";
        // One step down and two up: the name starts inside the folder but ends above it, so
        // looking only at its beginning would not catch it.
        QTest::newRow("climbs inside") << "help/../../x"
                                       << "";
        QTest::newRow("climbs windows") << "help\\..\\..\\x"
                                        << "";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "";
        QTest::newRow("drive") << "C:/x"
                               << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("only dots") << "./."
                                   << "";
        // Only a part that is exactly ".." climbs. Dots within a longer name are ordinary
        // characters, and the name must come back unchanged.
        QTest::newRow("dots in a name") << "a..b/..c"
                                        << "a..b/..c";
    }
    void safeRelativePath()
    {
        QFETCH(QString, name);
        QFETCH(QString, relative);
        QCOMPARE(UpdateArchive::safeRelativePath(name), relative);
    }

    // The three kinds unpack into the folder with their sub-folders; the
    // program stays executable.
    void unpacks_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("zip") << ArchiveMaker::zip(ArchiveMaker::goodSet());
        QTest::newRow("rar4 stored") << ArchiveMaker::rar4Stored(ArchiveMaker::goodSet());
        QTest::newRow("rar5 stored") << ArchiveMaker::rar5Stored(ArchiveMaker::goodSet());
    }
    void unpacks()
    {
        QFETCH(QByteArray, bytes);
        Site site;
        QVERIFY(site.setUp());
        // The old program gets its execute bit here, so the check after unpacking concerns a
        // replaced file that was executable before.
        QFile::setPermissions(site.program() + QStringLiteral("/Talmo"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(ArchiveMaker::writeFile(site.archive(), bytes));
        const UpdateArchive::Outcome out = UpdateArchive::extract(site.archive(), site.program(), {});
        QVERIFY2(out.result == Result::Unpacked, qPrintable(out.detail));
        // The whole list is compared, so a temporary file left behind fails the test just as a
        // missing new file does.
        QCOMPARE(site.listing(),
                 QStringList({QStringLiteral("prog/Talmo.txt=nnnnnnnnnnnnnnnnnnnn"),
                              QStringLiteral("prog/Talmo=#!/bin/sh\necho new\n"),
                              QStringLiteral("prog/help/index.html=<html>new help</html")}));
        // The listing shows only the first 20 bytes; the full size shows that the long file was
        // written to its end.
        QCOMPARE(readAll(site.program() + QStringLiteral("/Talmo.txt")).size(), 100000);
        QVERIFY(QFileInfo(site.program() + QStringLiteral("/Talmo")).isExecutable());
        QCOMPARE(out.written.size(), 3);
    }

    // A new file from an archive without modes: a program by its first bytes.
    void newProgramIsExecutable()
    {
        Site site;
        QVERIFY(site.setUp());
        // The string is split after \x7f because a hex escape takes every hex digit that follows,
        // and the E of "ELF" is one. Neither file exists in the program folder beforehand, so
        // there are no old permissions to take over.
        QVERIFY(
            ArchiveMaker::writeFile(site.archive(),
                                    ArchiveMaker::rar4Stored({{QStringLiteral("bin/NewTool"),
                                                               "\x7f"
                                                               "ELF....",
                                                               Entry::File},
                                                              {QStringLiteral("bin/readme"), "text", Entry::File}})));
        QCOMPARE(UpdateArchive::extract(site.archive(), site.program(), {}).result, Result::Unpacked);
        QVERIFY(QFileInfo(site.program() + QStringLiteral("/bin/NewTool")).isExecutable());
        // The counterpart: without it, marking every new file executable would pass too.
        QVERIFY(!QFileInfo(site.program() + QStringLiteral("/bin/readme")).isExecutable());
    }

    // Each refused archive leaves the folder and the outside as they were,
    // with no file written beside either.
    void refused_data()
    {
        // An empty "entry" means that the row does not check which entry was reported.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Result>("result");
        QTest::addColumn<QString>("entry");
        // A good entry stands before the bad one. Code that wrote while it was still checking
        // would already have replaced Talmo, and the listing would show it.
        const Entry first{QStringLiteral("Talmo"), "new program"};
        QTest::newRow("climbing entry") << ArchiveMaker::zip({first, {QStringLiteral("../outside/x"), "evil"}})
                                        << Result::Refused << "../outside/x";
        QTest::newRow("climbing entry rar4")
            << ArchiveMaker::rar4Stored({first, {QStringLiteral("..\\outside\\x"), "evil"}}) << Result::Refused
            << "../outside/x";
        QTest::newRow("absolute path") << ArchiveMaker::zip({first, {QStringLiteral("/tmp/renew-abs-x"), "evil"}})
                                       << Result::Refused << "/tmp/renew-abs-x";
        QTest::newRow("symbolic link") << ArchiveMaker::zip(
            {first, {QStringLiteral("link"), {}, Entry::Symlink, QStringLiteral("../outside")}})
                                       << Result::Refused << "link";
        // A ZIP made on Unix carries the file type in its central directory.
        QTest::newRow("device") << withUnixMode(ArchiveMaker::zip({first, {QStringLiteral("dev"), {}}}), "dev", 0020644)
                                << Result::Refused << "dev";
        // 3000 bytes against the bound of 2000 that refused() sets for this row alone.
        QTest::newRow("over the bound") << ArchiveMaker::zip({first, {QStringLiteral("big"), QByteArray(3000, 'b')}})
                                        << Result::TooLarge << "big";
        // The set holds a file of 100000 bytes, stored uncompressed, so there is plenty to cut
        // 5000 bytes from.
        QByteArray truncated = ArchiveMaker::rar4Stored(ArchiveMaker::goodSet());
        truncated.chop(5000);
        QTest::newRow("truncated rar4") << truncated << Result::Damaged << "";
        // libarchive does not compare the data checksums of stored entries;
        // a changed byte of data is caught by the signature, not here.
        QByteArray header5 = ArchiveMaker::rar5Stored(ArchiveMaker::goodSet());
        // The changed letter still gives a valid name; only the header's checksum no longer fits.
        // This relies on the name standing as plain text in the archive.
        const qsizetype name = header5.indexOf("Talmo.txt");
        header5[name] = 't';
        QTest::newRow("bad header checksum rar5") << header5 << Result::Damaged << "";
        QTest::newRow("not an archive") << QByteArray("plain text, no archive at all") << Result::Damaged << "";
        QTest::newRow("gzip") << QByteArray::fromHex("1f8b0800000000000003030000000000000000") << Result::Damaged << "";
        QTest::newRow("empty file") << QByteArray() << Result::Damaged << "";
    }
    void refused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Result, result);
        QFETCH(QString, entry);
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(ArchiveMaker::writeFile(site.archive(), bytes));
        UpdateArchive::Limits limits;
        limits.maxTotalBytes = 2000;
        // The other rows get 1048576 bytes, well above the 100000-byte file, so that their own
        // defect decides the result and not the size.
        if (QByteArray(QTest::currentDataTag()) != "over the bound")
            limits.maxTotalBytes = 1 << 20;
        const UpdateArchive::Outcome out = UpdateArchive::extract(site.archive(), site.program(), limits);
        QCOMPARE(out.result, result);
        // The entry may be reported with the separators the archive used, so "..\outside\x" and
        // "../outside/x" count as the same.
        if (!entry.isEmpty())
            QCOMPARE(QString(out.entry).replace(u'\\', u'/'), entry);
        QCOMPARE(site.listing(), kOld);
        // This path lies outside the temporary folder, where listing() cannot see it.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/renew-abs-x")));
    }

    // A link already in the program folder is not written through.
    void folderLinkNotFollowed()
    {
        Site site;
        QVERIFY(site.setUp());
        // The entry's name "data/x" is harmless in itself; it is the link on disk that would carry
        // the file into the outside folder. Checking names alone therefore does not pass this
        // test.
        QVERIFY(QFile::link(site.outside(), site.program() + QStringLiteral("/data")));
        QVERIFY(ArchiveMaker::writeFile(site.archive(), ArchiveMaker::zip({{QStringLiteral("data/x"), "evil"}})));
        QCOMPARE(UpdateArchive::extract(site.archive(), site.program(), {}).result, Result::Refused);
        QVERIFY(QDir(site.outside()).isEmpty());
    }

    // A file that cannot be put in place (a folder holds its name) fails the
    // whole update: the files before it in the archive stay old too, and the
    // folders made for it go again.
    void writeFailureKeepsEveryFileOld()
    {
        Site site;
        QVERIFY(site.setUp());
        // The blocking folder matches the last entry, so three good entries come before the
        // failure and have to be undone or held back.
        QVERIFY(QDir().mkpath(site.program() + QStringLiteral("/Blocked")));
        QVERIFY(ArchiveMaker::writeFile(site.archive(),
                                        ArchiveMaker::zip({{QStringLiteral("Talmo"), "new program"},
                                                           {QStringLiteral("help/index.html"), "new help"},
                                                           {QStringLiteral("sounds/new/ring.wav"), "new sound"},
                                                           {QStringLiteral("Blocked"), "a file"}})));
        QCOMPARE(UpdateArchive::extract(site.archive(), site.program(), {}).result, Result::WriteFailed);
        QCOMPARE(site.listing(), kOld);
        // listing() shows files only, so an empty folder left behind needs this check.
        QVERIFY(!QFileInfo::exists(site.program() + QStringLiteral("/sounds")));
        // Tidying up may remove only folders the update made; "help" was there before it.
        QVERIFY(QFileInfo(site.program() + QStringLiteral("/help")).isDir());
    }

    void missingArchiveCannotOpen()
    {
        Site site;
        // No setUp() here: nothing stands at the archive's path. That is CannotOpen, while an
        // archive that exists but is empty is Damaged.
        QCOMPARE(UpdateArchive::test(site.archive(), {}).result, Result::CannotOpen);
    }
};

QTEST_GUILESS_MAIN(TestRenewArchive)
#include "tst_renewarchive.moc"
