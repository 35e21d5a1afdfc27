/*
 * Tests an update archive with libarchive and unpacks it in two passes. extract() first runs
 * test(), which reads the whole archive through nextEntry() and readData() without writing, then
 * opens it again, since a reader only moves forward, and uses the same two helpers. The second
 * pass writes each file to a temporary name beside its destination, remembered in `staged`, and
 * notes the folders it makes in `made`. Renaming starts only after the last entry is staged; a
 * failure before that undoes both lists.
 */
#include "UpdateArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace UpdateArchive {

namespace {

struct ReaderDeleter
{
    void operator()(archive *a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

QString readerError(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QString();
}

// Only the kinds an update comes in; anything else does not open.
Reader openReader(const QString &path, QString *error)
{
    Reader a(archive_read_new());
    archive_read_support_format_zip(a.get());
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    // The reader owns the archive handle, so the early return frees it; the error text is copied
    // out first because it belongs to the handle.
    if (archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), 64 * 1024) != ARCHIVE_OK) {
        *error = readerError(a.get());
        return nullptr;
    }
    return a;
}

QString entryName(archive_entry *e)
{
    if (const char *utf8 = archive_entry_pathname_utf8(e))
        return QString::fromUtf8(utf8);
    if (const char *raw = archive_entry_pathname(e))
        return QString::fromLocal8Bit(raw);
    return QString();
}

struct Entry
{
    QString name;
    QString relative;
    bool directory = false;
    mode_t perm = 0;
};

// The next entry checked; false at the end or with `out` set to the failure.
bool nextEntry(archive *a, Entry *entry, Outcome *out, bool *end)
{
    archive_entry *e = nullptr;
    const int rc = archive_read_next_header(a, &e);
    *end = rc == ARCHIVE_EOF;
    if (*end)
        return false;
    // Codes below ARCHIVE_WARN are failures; a mere warning still yields a usable header and
    // passes.
    if (rc < ARCHIVE_WARN) {
        out->result = Result::Damaged;
        out->detail = readerError(a);
        return false;
    }
    entry->name = entryName(e);
    entry->relative = safeRelativePath(entry->name);
    const mode_t type = archive_entry_filetype(e);
    entry->directory = type == AE_IFDIR;
    entry->perm = archive_entry_perm(e);
    out->entry = entry->name;
    if (entry->relative.isEmpty()) {
        out->result = Result::Refused;
        out->detail = QStringLiteral("the name leaves the folder");
        return false;
    }
    // A hard link can carry the type of a regular file, so the link targets are checked besides
    // the type.
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(e) || archive_entry_symlink(e)) {
        out->result = Result::Refused;
        out->detail = QStringLiteral("not a plain file or folder");
        return false;
    }
    return true;
}

// Reads the current entry's data, each block handed to `sink` (false stops
// with a write failure); the running total is bounded.
bool readData(archive *a, qint64 *total, const Limits &limits, Outcome *out,
              const std::function<bool(const char *, qint64)> &sink)
{
    char buffer[64 * 1024];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            out->result = Result::Damaged;
            out->detail = readerError(a);
            return false;
        }
        *total += n;
        // The total runs over the whole archive, not one entry, and is compared before the sink
        // runs, so the block that crosses the bound is not written. With a bound of 100000 bytes,
        // a first block of 65536 passes and a second of the same size, making 131072, gives
        // TooLarge.
        if (*total > limits.maxTotalBytes) {
            out->result = Result::TooLarge;
            out->detail = QStringLiteral("more than %1 bytes").arg(limits.maxTotalBytes);
            return false;
        }
        if (sink && !sink(buffer, n)) {
            out->result = Result::WriteFailed;
            return false;
        }
    }
}

bool looksExecutable(const QByteArray &head)
{
    // The literal is split because E is a hexadecimal digit and would otherwise be taken into the
    // \x7f escape.
    return head.startsWith("\x7f"
                           "ELF")
        || head.startsWith("#!");
}

// The mode of a file put in place: an existing file keeps its own; a new one
// takes the entry's (without set-id bits or write for others), and execute
// when it is a program: archives made on Windows carry no execute bits.
mode_t modeFor(const QString &dest, mode_t entryPerm, const QByteArray &head)
{
    struct stat st;
    // This has to be asked before the rename, while the old file is still at `dest`.
    if (::stat(QFile::encodeName(dest).constData(), &st) == 0)
        return st.st_mode & 07777;
    // Entry mode 0777 becomes 0755, and 0444 becomes 0644 because the owner keeps read and write;
    // an entry without permission bits gets 0644, or 0755 when its head marks a program.
    const mode_t mode = (entryPerm & 0777) ? ((entryPerm & 0755) | 0600) : 0644;
    return looksExecutable(head) ? (mode | 0111) : mode;
}

struct Staged
{
    QString temp;
    QString dest;
    QString relative;
};

void removeStaged(const std::vector<Staged> &staged)
{
    for (const Staged &s : staged)
        QFile::remove(s.temp);
}

// Makes the folders of `relative` under `root` that are missing, each one
// noted in `made` so that a failed update can take them away again.
bool makeFolders(const QString &root, const QString &relative, QStringList *made)
{
    QString path = root;
    for (const QString &part : relative.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + part;
        // Existing folders are not noted, so undoing `made` later leaves alone what was there
        // before.
        if (QFileInfo(path).isDir())
            continue;
        if (!QDir().mkdir(path))
            return false;
        made->append(path);
    }
    return true;
}

// Folders made for an update that failed, deepest first; only empty ones go.
void removeFolders(const QStringList &made)
{
    // Parents were noted before their children, so the reverse order clears each folder before its
    // parent is tried; rmdir fails on a folder that still holds something, which keeps it.
    for (auto it = made.crbegin(); it != made.crend(); ++it)
        QDir().rmdir(*it);
}

// True when a component of `relative` under `root` (the last one included
// when `includeLast`) exists as a symbolic link: writing there could leave the folder.
bool throughLink(const QString &root, const QString &relative, bool includeLast)
{
    const QStringList parts = relative.split(u'/');
    QString path = root;
    // For "a/b/c" this looks at a and a/b, and at a/b/c only with `includeLast`. extract() leaves
    // the last part out for a file, since rename replaces a link of that name instead of following
    // it.
    for (qsizetype i = 0; i < parts.size() - (includeLast ? 0 : 1); ++i) {
        path += u'/' + parts[i];
        if (QFileInfo(path).isSymLink())
            return true;
    }
    return false;
}

} // namespace

QString safeRelativePath(const QString &entryName)
{
    // Archives made on Windows may separate with '\'.
    QString name = entryName;
    // Done first, so that the checks below see names such as "..\x" in the same form as their
    // slash versions.
    name.replace(u'\\', u'/');
    if (name.isEmpty() || name.startsWith(u'/') || (name.size() >= 2 && name[1] == u':'))
        return QString();
    QStringList kept;
    for (const QString &part : name.split(u'/')) {
        if (part.isEmpty() || part == u'.')
            continue;
        // Any ".." is refused, even in "a/../b", which would stay inside; "a/./b//c" is merely
        // tidied to "a/b/c".
        if (part == QLatin1String(".."))
            return QString();
        kept << part;
    }
    return kept.join(u'/');
}

Outcome test(const QString &archivePath, const Limits &limits)
{
    Outcome out;
    // Opening the file plainly first tells CannotOpen from Damaged; openReader() fails in the same
    // way for an unreadable file and an unknown format.
    QFile probe(archivePath);
    if (!probe.open(QIODevice::ReadOnly)) {
        out.result = Result::CannotOpen;
        out.detail = probe.errorString();
        return out;
    }
    probe.close();
    Reader a = openReader(archivePath, &out.detail);
    if (!a) {
        out.result = Result::Damaged;
        return out;
    }
    qint64 total = 0;
    int count = 0;
    Entry entry;
    bool end = false;
    while (nextEntry(a.get(), &entry, &out, &end)) {
        if (++count > limits.maxEntries) {
            out.result = Result::TooLarge;
            out.detail = QStringLiteral("more than %1 entries").arg(limits.maxEntries);
            return out;
        }
        if (!readData(a.get(), &total, limits, &out, {}))
            return out;
    }
    // The loop also stops on a failed entry, and then nextEntry() has already filled `out`.
    if (!end)
        return out;
    out.entry.clear();
    if (count == 0) {
        out.result = Result::Damaged;
        out.detail = QStringLiteral("no entries");
        return out;
    }
    out.result = Result::Unpacked;
    return out;
}

Outcome extract(const QString &archivePath, const QString &targetFolder, const Limits &limits)
{
    Outcome out = test(archivePath, limits);
    if (out.result != Result::Unpacked)
        return out;
    Reader a = openReader(archivePath, &out.detail);
    if (!a) {
        out.result = Result::Damaged;
        return out;
    }
    const QString root = QDir(targetFolder).absolutePath();
    std::vector<Staged> staged;
    QStringList made;
    qint64 total = 0;
    Entry entry;
    bool end = false;
    // Undoes the staging pass: temporary files go before folders, because a folder still holding
    // one could not be removed.
    auto fail = [&](Result result, const QString &detail) {
        removeStaged(staged);
        removeFolders(made);
        out.result = result;
        out.detail = detail;
        return out;
    };
    while (nextEntry(a.get(), &entry, &out, &end)) {
        if (throughLink(root, entry.relative, entry.directory))
            return fail(Result::Refused, QStringLiteral("a folder on the way is a link"));
        const QString dest = root + u'/' + entry.relative;
        if (entry.directory) {
            if (!makeFolders(root, entry.relative, &made))
                return fail(Result::WriteFailed, QStringLiteral("cannot make the folder ") + dest);
            continue;
        }
        const QString parent = QFileInfo(dest).path();
        // For a file at the top level path() gives ".", which resolves to the root itself, so no
        // folder is added.
        if (!makeFolders(root, QFileInfo(entry.relative).path(), &made))
            return fail(Result::WriteFailed, QStringLiteral("cannot make the folder ") + parent);
        if (QFileInfo(dest).isDir())
            return fail(Result::WriteFailed, dest + QStringLiteral(" is a folder"));
        // Beside its place, so that the rename stays within one file system.
        QTemporaryFile temp(parent + QStringLiteral("/.renew-XXXXXX"));
        // The file has to outlive this object until the rename, so its removal passes to `staged`;
        // it is noted there right after opening so that each later failure cleans it up.
        temp.setAutoRemove(false);
        if (!temp.open())
            return fail(Result::WriteFailed, dest + QStringLiteral(": ") + temp.errorString());
        staged.push_back({temp.fileName(), dest, entry.relative});
        QByteArray head;
        const bool read = readData(a.get(), &total, limits, &out, [&](const char *data, qint64 n) {
            if (head.size() < 4)
                head.append(data, qsizetype(std::min<qint64>(n, 4)));
            return temp.write(data, n) == n;
        });
        if (!read) {
            const QString detail =
                out.result == Result::WriteFailed ? dest + QStringLiteral(": ") + temp.errorString() : out.detail;
            return fail(out.result, detail);
        }
        // flush() empties Qt's buffer so that fsync() covers all the data; the bytes are then on
        // disk before the rename gives the file its real name.
        if (!temp.flush() || ::fsync(temp.handle()) != 0)
            return fail(Result::WriteFailed, dest + QStringLiteral(": ") + temp.errorString());
        temp.close();
        if (::chmod(QFile::encodeName(temp.fileName()).constData(), modeFor(dest, entry.perm, head)) != 0)
            return fail(Result::WriteFailed, dest + QStringLiteral(": cannot set its mode"));
    }
    if (!end)
        return fail(out.result, out.detail);
    out.entry.clear();
    // Every file is whole beside its place: now they replace the old ones.
    for (size_t i = 0; i < staged.size(); ++i) {
        if (std::rename(QFile::encodeName(staged[i].temp).constData(), QFile::encodeName(staged[i].dest).constData())
            != 0) {
            // errno is taken first because the removals below may change it.
            out.detail = QString::fromLocal8Bit(std::strerror(errno));
            // Files before i have already left their temporary names, so only the rest is removed.
            removeStaged(std::vector<Staged>(staged.begin() + qsizetype(i), staged.end()));
            removeFolders(made);
            out.result = Result::WriteFailed;
            out.entry = staged[i].relative;
            return out;
        }
        out.written << staged[i].relative;
    }
    out.result = Result::Unpacked;
    return out;
}

} // namespace UpdateArchive
