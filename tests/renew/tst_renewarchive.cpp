// The update archive: names, kinds and size checked before anything is
// written, ZIP, RAR4 and RAR5 unpacked, and every file old or new after a failure.
#include "ArchiveMaker.h"
#include "renewtalmo/UpdateArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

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

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// Sets or clears the immutable flag (root, on a file system that has it).
bool setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

} // namespace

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
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Result>("result");
        QTest::addColumn<QString>("entry");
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
        // The site's own files, letter case aside; the journal lives in LOG/.
        QTest::newRow("Talmo.INI") << ArchiveMaker::zip({first, {QStringLiteral("Talmo.INI"), "[LoginK]"}})
                                   << Result::Refused << "Talmo.INI";
        QTest::newRow("talmo.ini") << ArchiveMaker::zip({first, {QStringLiteral("talmo.ini"), "[LoginK]"}})
                                   << Result::Refused << "talmo.ini";
        QTest::newRow("TalmoSecrets.INI")
            << ArchiveMaker::rar4Stored({first, {QStringLiteral("TALMOSECRETS.INI"), "[Codec]"}}) << Result::Refused
            << "TALMOSECRETS.INI";
        QTest::newRow("the site folder's pointer")
            << ArchiveMaker::zip({first, {QStringLiteral("Talmo-Site"), "/tmp"}}) << Result::Refused << "Talmo-Site";
        QTest::newRow("the journal") << ArchiveMaker::zip({first, {QStringLiteral("LOG/journal.db"), "x"}})
                                     << Result::Refused << "LOG/journal.db";
        QTest::newRow("a work log") << ArchiveMaker::rar5Stored(
            {first, {QStringLiteral("log/log_2026_01_01.txt"), "x"}})
                                    << Result::Refused << "log/log_2026_01_01.txt";
        QTest::newRow("the LOG folder") << ArchiveMaker::zip({first, {QStringLiteral("Log/"), {}, Entry::Dir}})
                                        << Result::Refused << "Log/";
        // What libarchive cannot write as it is meant.
        QTest::newRow("rar5 file copy") << ArchiveMaker::rar5Stored(
            {first, {QStringLiteral("copy"), "12345678901", Entry::Copy, QStringLiteral("Talmo")}})
                                        << Result::Refused << "copy";
        QTest::newRow("rar5 hard link") << ArchiveMaker::rar5Stored(
            {first, {QStringLiteral("hard"), {}, Entry::Hardlink, QStringLiteral("Talmo")}})
                                        << Result::Refused << "hard";
        // A path the archive has as a file and as a folder.
        QTest::newRow("file, then a folder of its name")
            << ArchiveMaker::zip({first, {QStringLiteral("x"), "file"}, {QStringLiteral("x/y"), "in a folder"}})
            << Result::Refused << "x/y";
        QTest::newRow("folder, then a file of its name")
            << ArchiveMaker::zip({first, {QStringLiteral("x/y"), "in a folder"}, {QStringLiteral("x"), "file"}})
            << Result::Refused << "x";
        QTest::newRow("folder entry on a file")
            << ArchiveMaker::zip({first, {QStringLiteral("x"), "file"}, {QStringLiteral("x/"), {}, Entry::Dir}})
            << Result::Refused << "x/";
        QTest::newRow("the same file twice") << ArchiveMaker::zip(
            {first, {QStringLiteral("help/index.html"), "a"}, {QStringLiteral("help/index.html"), "b"}})
                                             << Result::Refused << "help/index.html";
        QTest::newRow("over the bound") << ArchiveMaker::zip({first, {QStringLiteral("big"), QByteArray(3000, 'b')}})
                                        << Result::TooLarge << "big";
        QByteArray truncated = ArchiveMaker::rar4Stored(ArchiveMaker::goodSet());
        truncated.chop(5000);
        QTest::newRow("truncated rar4") << truncated << Result::Damaged << "";
        // libarchive does not compare the data checksums of stored entries;
        // a changed byte of data is caught by the signature, not here.
        QByteArray header5 = ArchiveMaker::rar5Stored(ArchiveMaker::goodSet());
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
        if (QByteArray(QTest::currentDataTag()) != "over the bound")
            limits.maxTotalBytes = 1 << 20;
        const UpdateArchive::Outcome out = UpdateArchive::extract(site.archive(), site.program(), limits);
        QVERIFY2(out.result == result, qPrintable(out.entry + u' ' + out.detail));
        if (!entry.isEmpty())
            QCOMPARE(QString(out.entry).replace(u'\\', u'/'), entry);
        QCOMPARE(site.listing(), kOld);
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

    // "./" names the folder itself and is passed over.
    void folderItselfAccepted()
    {
        Site site;
        QVERIFY(site.setUp());
        QList<Entry> entries{{QStringLiteral("./"), {}, Entry::Dir}};
        entries += ArchiveMaker::goodSet();
        QVERIFY(ArchiveMaker::writeFile(site.archive(), ArchiveMaker::zip(entries)));
        const UpdateArchive::Outcome out = UpdateArchive::extract(site.archive(), site.program(), {});
        QVERIFY2(out.result == Result::Unpacked, qPrintable(out.entry + u' ' + out.detail));
        QCOMPARE(out.written.size(), 3);
    }

    // New files get the folder's modes by the entry's execute bit; a file
    // replaced keeps its own; no file written is ever set-id.
    void modes_data()
    {
        QTest::addColumn<int>("entryPerm");
        QTest::addColumn<int>("oldMode"); // 0: a new file
        QTest::addColumn<int>("mode");
        QTest::newRow("new owner-only program") << 0700 << 0 << 0755;
        QTest::newRow("new owner-only text") << 0600 << 0 << 0644;
        QTest::newRow("new set-uid program") << 04755 << 0 << 0755;
        QTest::newRow("new group-writable text") << 0666 << 0 << 0644;
        QTest::newRow("replaced keeps its mode") << 0600 << 0775 << 0775;
        QTest::newRow("replaced set-uid loses it") << 0755 << 04755 << 0755;
        QTest::newRow("replaced set-gid loses it") << 0644 << 02644 << 0644;
    }
    void modes()
    {
        QFETCH(int, entryPerm);
        QFETCH(int, oldMode);
        QFETCH(int, mode);
        Site site;
        QVERIFY(site.setUp());
        const QString dest = site.program() + QStringLiteral("/Tool");
        if (oldMode) {
            QVERIFY(ArchiveMaker::writeFile(dest, "old"));
            QCOMPARE(::chmod(QFile::encodeName(dest).constData(), mode_t(oldMode)), 0);
        }
        QVERIFY(ArchiveMaker::writeFile(site.archive(),
                                        withUnixMode(ArchiveMaker::zip({{QStringLiteral("Tool"), "plain bytes"}}),
                                                     "Tool", quint16(0100000 | entryPerm))));
        QCOMPARE(UpdateArchive::extract(site.archive(), site.program(), {}).result, Result::Unpacked);
        QCOMPARE(readAll(dest), QByteArray("plain bytes"));
        QCOMPARE(int(modeOf(dest) & 07777), mode);
    }

    // A link in the program folder where a file goes is never followed: the
    // file it points to keeps its bytes and its mode, and nothing is replaced.
    void fileLinkNotFollowed()
    {
        Site site;
        QVERIFY(site.setUp());
        const QString target = site.outside() + QStringLiteral("/passwd");
        QVERIFY(ArchiveMaker::writeFile(target, "system program"));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 04755), 0);
        QVERIFY(QFile::link(target, site.program() + QStringLiteral("/Tool")));
        QVERIFY(ArchiveMaker::writeFile(
            site.archive(),
            ArchiveMaker::zip({{QStringLiteral("Talmo"), "new program"}, {QStringLiteral("Tool"), "new tool"}})));
        const UpdateArchive::Outcome out = UpdateArchive::extract(site.archive(), site.program(), {});
        QCOMPARE(out.result, Result::Refused);
        QCOMPARE(out.entry, QStringLiteral("Tool"));
        QCOMPARE(readAll(target), QByteArray("system program"));
        QCOMPARE(int(modeOf(target) & 07777), 04755);
        QVERIFY(QFileInfo(site.program() + QStringLiteral("/Tool")).isSymLink());
        QCOMPARE(readAll(site.program() + QStringLiteral("/Talmo")), QByteArray("old program"));
    }

    // A file that cannot be replaced (immutable) is found before the first
    // rename; one that turns so while the files are put in place makes those
    // before it go back to the old ones.
    void unreplaceableFile_data()
    {
        QTest::addColumn<bool>("midway");
        QTest::newRow("found before") << false;
        QTest::newRow("during the renames") << true;
    }
    void unreplaceableFile()
    {
        QFETCH(bool, midway);
        Site site;
        QVERIFY(site.setUp());
        const QString blocked = site.program() + QStringLiteral("/help/index.html");
        if (!midway && !setImmutable(blocked, true))
            QSKIP("no immutable files here (needs root on a file system that has them)");
        QVERIFY(ArchiveMaker::writeFile(site.archive(),
                                        ArchiveMaker::zip({{QStringLiteral("Talmo"), "new program"},
                                                           {QStringLiteral("Talmo.txt"), "new text"},
                                                           {QStringLiteral("sounds/ring.wav"), "new sound"},
                                                           {QStringLiteral("help/index.html"), "new help"}})));
        bool locked = !midway;
        QStringList placed;
        const UpdateArchive::Outcome out =
            UpdateArchive::extract(site.archive(), site.program(), {}, [&](const QString &relative) {
                placed << relative;
                if (midway && relative == QLatin1String("help/index.html"))
                    locked = setImmutable(blocked, true);
            });
        setImmutable(blocked, false);
        if (!locked)
            QSKIP("no immutable files here (needs root on a file system that has them)");
        QCOMPARE(out.result, Result::WriteFailed);
        QCOMPARE(out.entry, QStringLiteral("help/index.html"));
        QCOMPARE(placed.size(), midway ? 4 : 0);
        QCOMPARE(site.listing(), kOld);
        QVERIFY(!QFileInfo::exists(site.program() + QStringLiteral("/sounds")));
    }

    // What a run killed midway left goes; nothing else, and not through a link.
    void leftoversRemoved()
    {
        Site site;
        QVERIFY(site.setUp());
        const QString p = site.program();
        for (const QString &name : {QStringLiteral("/.renew-a1b2c3"), QStringLiteral("/help/.renew-x9y8z7"),
                                    QStringLiteral("/help/.renew-x9y8z7.old"), QStringLiteral("/.fetch-q1w2e3")})
            QVERIFY(ArchiveMaker::writeFile(p + name, "half"));
        QVERIFY(ArchiveMaker::writeFile(site.outside() + QStringLiteral("/.renew-keep"), "not ours"));
        QVERIFY(QFile::link(site.outside(), p + QStringLiteral("/elsewhere")));
        QVERIFY(ArchiveMaker::writeFile(p + QStringLiteral("/help/.fetch-kept"), "not a download"));
        QCOMPARE(UpdateArchive::removeLeftovers(p), 4);
        QCOMPARE(site.listing(),
                 QStringList({QStringLiteral("outside/.renew-keep=not ours"), QStringLiteral("prog/Talmo.txt=old text"),
                              QStringLiteral("prog/Talmo=old program"),
                              QStringLiteral("prog/help/.fetch-kept=not a download"),
                              QStringLiteral("prog/help/index.html=old help")}));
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
