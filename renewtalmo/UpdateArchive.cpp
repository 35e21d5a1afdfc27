#include "UpdateArchive.h"

#include "common/SiteFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UpdateArchive {

namespace {

const QString kStagedPrefix = QStringLiteral(".renew-");
const QString kFetchPrefix = QStringLiteral(".fetch-");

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

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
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

// "." or "./": the folder itself, which a folder entry may name.
bool namesTheFolderItself(const QString &entryName)
{
    QString name = entryName;
    name.replace(u'\\', u'/');
    if (name.isEmpty() || name.startsWith(u'/'))
        return false;
    for (const QString &part : name.split(u'/')) {
        if (!part.isEmpty() && part != u'.')
            return false;
    }
    return true;
}

// --- RAR5 redirection records ----------------------------------------------------

bool readVint(const QByteArray &b, qsizetype *at, quint64 *value)
{
    *value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (*at >= b.size())
            return false;
        const quint8 byte = quint8(b[(*at)++]);
        *value |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// Names of the RAR5 file entries that carry a redirection record: links,
// hard links and file copies. libarchive hands a file copy on as an empty
// plain file, so the headers are read here. Not RAR5, or headers that do
// not parse: none (the reader reports the damage).
QStringList rar5Redirected(const QString &path)
{
    QStringList names;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.read(8) != QByteArray("Rar!\x1a\x07\x01\x00", 8))
        return names;
    qint64 pos = 8;
    for (int headers = 0; headers < 1000000; ++headers) {
        if (!f.seek(pos + 4))
            break;
        const QByteArray sizeBytes = f.read(3);
        qsizetype at = 0;
        quint64 size = 0;
        // Headers are at most 2 MB, so their size takes at most 3 bytes.
        if (!readVint(sizeBytes, &at, &size) || size == 0 || size > 2 * 1024 * 1024)
            break;
        if (!f.seek(pos + 4 + at))
            break;
        const QByteArray body = f.read(qint64(size));
        if (body.size() != qsizetype(size))
            break;
        qsizetype b = 0;
        quint64 type = 0, flags = 0, extraSize = 0, dataSize = 0;
        if (!readVint(body, &b, &type) || !readVint(body, &b, &flags))
            break;
        if ((flags & 0x1) && !readVint(body, &b, &extraSize))
            break;
        if ((flags & 0x2) && !readVint(body, &b, &dataSize))
            break;
        if (type == 5) // end of archive
            break;
        if (type == 2 && extraSize > 0 && extraSize <= quint64(body.size())) {
            quint64 fileFlags = 0, unpacked = 0, attributes = 0, compression = 0, host = 0, nameLength = 0;
            bool good =
                readVint(body, &b, &fileFlags) && readVint(body, &b, &unpacked) && readVint(body, &b, &attributes);
            b += (fileFlags & 0x2) ? 4 : 0;
            b += (fileFlags & 0x4) ? 4 : 0;
            good = good && readVint(body, &b, &compression) && readVint(body, &b, &host)
                && readVint(body, &b, &nameLength) && b + qsizetype(nameLength) <= body.size();
            if (!good)
                break;
            const QString name = QString::fromUtf8(body.mid(b, qsizetype(nameLength)));
            qsizetype e = body.size() - qsizetype(extraSize);
            while (e < body.size()) {
                quint64 recordSize = 0, recordType = 0;
                if (!readVint(body, &e, &recordSize))
                    break;
                const qsizetype next = e + qsizetype(recordSize);
                if (!readVint(body, &e, &recordType))
                    break;
                if (recordType == 5) { // file system redirection
                    names << name;
                    break;
                }
                e = next;
            }
        }
        pos += 4 + at + qint64(size) + qint64(dataSize);
    }
    return names;
}

// --- reading ---------------------------------------------------------------------

struct Entry
{
    QString name;
    QString relative; // empty for the folder itself
    bool directory = false;
    mode_t perm = 0;
};

// The next entry checked; false at the end or with `out` set to the failure.
bool nextEntry(archive *a, const QStringList &redirected, Entry *entry, Outcome *out, bool *end)
{
    archive_entry *e = nullptr;
    const int rc = archive_read_next_header(a, &e);
    *end = rc == ARCHIVE_EOF;
    if (*end)
        return false;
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
    if (entry->relative.isEmpty() && !(entry->directory && namesTheFolderItself(entry->name))) {
        out->result = Result::Refused;
        out->detail = QStringLiteral("the name leaves the folder");
        return false;
    }
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(e) || archive_entry_symlink(e)
        || redirected.contains(entry->name)) {
        out->result = Result::Refused;
        out->detail = QStringLiteral("not a plain file or folder");
        return false;
    }
    if (!entry->relative.isEmpty() && isSiteFile(entry->relative)) {
        out->result = Result::Refused;
        out->detail = QStringLiteral("a file of the site's own");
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

// What the archive makes, path by path: a path is a file or a folder, never
// both, and a file comes once.
class Plan
{
public:
    // False with the reason when `entry` contradicts an earlier one.
    bool add(const Entry &entry, QString *why)
    {
        if (entry.relative.isEmpty())
            return true;
        const QStringList parts = entry.relative.split(u'/');
        QString path;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            path += (i ? QStringLiteral("/") : QString()) + parts[i];
            if (!folder(path, why))
                return false;
        }
        if (entry.directory)
            return folder(entry.relative, why);
        if (m_kinds.contains(entry.relative)) {
            *why = m_kinds.value(entry.relative) ? QStringLiteral("a file where the archive has a folder")
                                                 : QStringLiteral("the same file twice");
            return false;
        }
        m_kinds.insert(entry.relative, false);
        m_order << entry.relative;
        return true;
    }
    // Every path, parents before what they hold.
    const QStringList &paths() const { return m_order; }
    bool isFolder(const QString &path) const { return m_kinds.value(path); }

private:
    bool folder(const QString &path, QString *why)
    {
        const auto it = m_kinds.constFind(path);
        if (it != m_kinds.constEnd() && !*it) {
            *why = QStringLiteral("a folder where the archive has a file");
            return false;
        }
        if (it == m_kinds.constEnd()) {
            m_kinds.insert(path, true);
            m_order << path;
        }
        return true;
    }

    QHash<QString, bool> m_kinds; // true: a folder
    QStringList m_order;
};

// test() with the plan of what the archive makes.
Outcome scan(const QString &archivePath, const Limits &limits, Plan *plan)
{
    Outcome out;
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
    const QStringList redirected = rar5Redirected(archivePath);
    qint64 total = 0;
    int count = 0;
    Entry entry;
    bool end = false;
    while (nextEntry(a.get(), redirected, &entry, &out, &end)) {
        if (++count > limits.maxEntries) {
            out.result = Result::TooLarge;
            out.detail = QStringLiteral("more than %1 entries").arg(limits.maxEntries);
            return out;
        }
        if (!plan->add(entry, &out.detail)) {
            out.result = Result::Refused;
            return out;
        }
        if (!readData(a.get(), &total, limits, &out, {}))
            return out;
    }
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

// --- writing ---------------------------------------------------------------------

std::optional<struct stat> lstatOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}

// An immutable or append-only file or folder refuses a rename even to root.
bool lockedByFlags(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool locked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL));
    ::close(fd);
    return locked;
}

// Every place the plan writes to, looked at before anything is written: a
// link anywhere on the way is refused (it could lead out of the folder, or
// lend a mode); a file where a folder goes, a folder or anything but a plain
// file where a file goes, and a folder that cannot be written to fail the update.
bool checkTargets(const QString &root, const Plan &plan, Outcome *out)
{
    for (const QString &relative : plan.paths()) {
        const QString path = root + u'/' + relative;
        const std::optional<struct stat> st = lstatOf(path);
        out->entry = relative;
        if (st && S_ISLNK(st->st_mode)) {
            out->result = Result::Refused;
            out->detail = path + QStringLiteral(" is a symbolic link");
            return false;
        }
        const bool folder = plan.isFolder(relative);
        if (st && folder && !S_ISDIR(st->st_mode)) {
            out->result = Result::WriteFailed;
            out->detail = path + QStringLiteral(" is not a folder");
            return false;
        }
        if (st && !folder && !S_ISREG(st->st_mode)) {
            out->result = Result::WriteFailed;
            out->detail =
                path + (S_ISDIR(st->st_mode) ? QStringLiteral(" is a folder") : QStringLiteral(" is no plain file"));
            return false;
        }
        if (st && !folder && lockedByFlags(path)) {
            out->result = Result::WriteFailed;
            out->detail = path + QStringLiteral(" cannot be replaced (immutable)");
            return false;
        }
        // A file is replaced, a folder made, by writing into the folder above.
        const QString parent = QFileInfo(path).path();
        if ((!st || !folder) && lstatOf(parent)) {
            if (::access(QFile::encodeName(parent).constData(), W_OK | X_OK) != 0) {
                out->result = Result::WriteFailed;
                out->detail = parent + QStringLiteral(": ") + systemError();
                return false;
            }
            if (lockedByFlags(parent)) {
                out->result = Result::WriteFailed;
                out->detail = parent + QStringLiteral(" cannot be written to (immutable)");
                return false;
            }
        }
    }
    out->entry.clear();
    return true;
}

bool looksExecutable(const QByteArray &head)
{
    // The literal is split because E is a hexadecimal digit and would otherwise be taken into the
    // \x7f escape.
    return head.startsWith("\x7f"
                           "ELF")
        || head.startsWith("#!");
}

// The mode of a file put in place; never set-id.
mode_t modeFor(const std::optional<struct stat> &existing, mode_t entryPerm, const QByteArray &head)
{
    if (existing && S_ISREG(existing->st_mode))
        return existing->st_mode & 0777;
    return ((entryPerm & 0111) || looksExecutable(head)) ? 0755 : 0644;
}

struct Staged
{
    QString temp;
    QString dest;
    QString relative;
    QString backup; // the old file's second name while the update is put in place
    bool placed = false;
};

// Makes the folders of `relative` under `root` that are missing, each one
// noted in `made` so that a failed update can take them away again.
bool makeFolders(const QString &root, const QString &relative, QStringList *made)
{
    QString path = root;
    for (const QString &part : relative.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + part;
        const std::optional<struct stat> st = lstatOf(path);
        if (st && S_ISDIR(st->st_mode))
            continue;
        if (st || ::mkdir(QFile::encodeName(path).constData(), 0755) != 0)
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

// Puts every staged file in place; a failure puts the replaced ones back.
bool commit(std::vector<Staged> &staged, const Placing &placing, Outcome *out)
{
    const auto undo = [&] {
        for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
            const QByteArray dest = QFile::encodeName(it->dest);
            if (it->placed) {
                if (!it->backup.isEmpty())
                    std::rename(QFile::encodeName(it->backup).constData(), dest.constData());
                else
                    ::unlink(dest.constData());
            } else if (!it->backup.isEmpty()) {
                ::unlink(QFile::encodeName(it->backup).constData());
            }
            if (!it->placed)
                ::unlink(QFile::encodeName(it->temp).constData());
        }
    };
    for (Staged &s : staged) {
        if (placing)
            placing(s.relative);
        const QByteArray dest = QFile::encodeName(s.dest);
        if (lstatOf(s.dest)) {
            // A second name keeps the old file while the new one takes its place.
            const QString backup = s.temp + QStringLiteral(".old");
            if (::link(dest.constData(), QFile::encodeName(backup).constData()) != 0) {
                out->entry = s.relative;
                out->detail = s.dest + QStringLiteral(": ") + systemError();
                undo();
                return false;
            }
            s.backup = backup;
        }
        if (std::rename(QFile::encodeName(s.temp).constData(), dest.constData()) != 0) {
            out->entry = s.relative;
            out->detail = s.dest + QStringLiteral(": ") + systemError();
            undo();
            return false;
        }
        s.placed = true;
    }
    for (const Staged &s : staged) {
        if (!s.backup.isEmpty())
            ::unlink(QFile::encodeName(s.backup).constData());
        out->written << s.relative;
    }
    return true;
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

bool isSiteFile(const QString &relativePath)
{
    const QString first = relativePath.section(u'/', 0, 0);
    if (first.compare(QLatin1String("LOG"), Qt::CaseInsensitive) == 0)
        return true;
    return relativePath.compare(QLatin1String("Talmo.INI"), Qt::CaseInsensitive) == 0
        || relativePath.compare(QLatin1String("TalmoSecrets.INI"), Qt::CaseInsensitive) == 0
        || relativePath.compare(SiteFolder::pointerFileName(), Qt::CaseInsensitive) == 0;
}

int removeLeftovers(const QString &targetFolder)
{
    int removed = 0;
    const QString root = QDir(targetFolder).absolutePath();
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = info.fileName();
        const bool staged = name.startsWith(kStagedPrefix);
        const bool fetched = name.startsWith(kFetchPrefix) && info.path() == root;
        if (!staged && !fetched)
            continue;
        const std::optional<struct stat> st = lstatOf(path);
        if (st && S_ISREG(st->st_mode) && ::unlink(QFile::encodeName(path).constData()) == 0)
            ++removed;
    }
    return removed;
}

Outcome test(const QString &archivePath, const Limits &limits)
{
    Plan plan;
    return scan(archivePath, limits, &plan);
}

Outcome extract(const QString &archivePath, const QString &targetFolder, const Limits &limits, const Placing &placing)
{
    Plan plan;
    Outcome out = scan(archivePath, limits, &plan);
    if (out.result != Result::Unpacked)
        return out;
    const QString root = QDir(targetFolder).absolutePath();
    if (!checkTargets(root, plan, &out))
        return out;
    Reader a = openReader(archivePath, &out.detail);
    if (!a) {
        out.result = Result::Damaged;
        return out;
    }
    const QStringList redirected = rar5Redirected(archivePath);
    std::vector<Staged> staged;
    QStringList made;
    qint64 total = 0;
    Entry entry;
    bool end = false;
    auto fail = [&](Result result, const QString &detail) {
        for (const Staged &s : staged)
            QFile::remove(s.temp);
        removeFolders(made);
        out.result = result;
        out.detail = detail;
        return out;
    };
    while (nextEntry(a.get(), redirected, &entry, &out, &end)) {
        if (entry.relative.isEmpty())
            continue;
        const QString dest = root + u'/' + entry.relative;
        if (entry.directory) {
            if (!makeFolders(root, entry.relative, &made))
                return fail(Result::WriteFailed, dest + QStringLiteral(": ") + systemError());
            continue;
        }
        const QString parent = QFileInfo(dest).path();
        if (!makeFolders(root, QFileInfo(entry.relative).path(), &made))
            return fail(Result::WriteFailed, parent + QStringLiteral(": ") + systemError());
        // Beside its place, so that the rename stays within one file system.
        QTemporaryFile temp(parent + u'/' + kStagedPrefix + QStringLiteral("XXXXXX"));
        temp.setAutoRemove(false);
        if (!temp.open())
            return fail(Result::WriteFailed, dest + QStringLiteral(": ") + temp.errorString());
        staged.push_back({temp.fileName(), dest, entry.relative, {}, false});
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
        if (!temp.flush() || ::fsync(temp.handle()) != 0)
            return fail(Result::WriteFailed, dest + QStringLiteral(": ") + temp.errorString());
        // On the open file: the mode never reaches anything a link points to.
        if (::fchmod(temp.handle(), modeFor(lstatOf(dest), entry.perm, head)) != 0)
            return fail(Result::WriteFailed, dest + QStringLiteral(": cannot set its mode"));
        temp.close();
    }
    if (!end)
        return fail(out.result, out.detail);
    out.entry.clear();
    // Every file is whole beside its place: now they replace the old ones.
    if (!commit(staged, placing, &out)) {
        removeFolders(made);
        out.result = Result::WriteFailed;
        return out;
    }
    out.result = Result::Unpacked;
    return out;
}

} // namespace UpdateArchive
