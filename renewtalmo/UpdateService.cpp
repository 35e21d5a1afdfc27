#include "UpdateService.h"

#include "UpdateArchive.h"
#include "UpdateSignature.h"
#include "UpdateSpool.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UpdateService {

namespace {

// An answer older than this has long been read or given up on.
constexpr time_t kResultKeptSeconds = 24 * 3600;
// Requests that keep arriving while the service runs are served in rounds;
// the path unit starts it again for any left after the last one.
constexpr int kMaxRounds = 100;

class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd &operator=(Fd &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray bytes(const QString &name)
{
    return QFile::encodeName(name);
}

// A folder of the spool, opened without following a link at its place, and
// what it must be: ours, and written by us alone unless `othersMayWrite`.
Fd openFolder(int at, const QString &name, bool othersMayWrite, const QString &shown, struct stat *st, QString *error)
{
    Fd fd(::openat(at, bytes(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        *error = shown + QStringLiteral(": ") + systemError();
        return Fd();
    }
    if (::fstat(fd.get(), st) != 0) {
        *error = shown + QStringLiteral(": ") + systemError();
        return Fd();
    }
    if (st->st_uid != ::geteuid()) {
        *error = shown + QStringLiteral(": the folder is not the service's own");
        return Fd();
    }
    if (!othersMayWrite && (st->st_mode & (S_IWGRP | S_IWOTH))) {
        *error = shown + QStringLiteral(": others than its owner may write the folder");
        return Fd();
    }
    return fd;
}

// Removes whatever stands at the name, without following it; a folder a
// guard filled is moved out of the guards' reach into work/ instead (its
// contents are not walked: a guard holding it open could swap them meanwhile).
bool removeEntry(int at, const QString &name, int workFd)
{
    const QByteArray n = bytes(name);
    if (::unlinkat(at, n.constData(), 0) == 0 || errno == ENOENT)
        return true;
    if (::unlinkat(at, n.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return true;
    const QByteArray aside = bytes(QStringLiteral("refused-%1-%2")
                                       .arg(name)
                                       .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0')));
    return ::renameat(at, n.constData(), workFd, aside.constData()) == 0;
}

enum class Copied { Ok, Missing, Refused, TooLarge, Failed };

// Copies a file a guard put in incoming/ into work/, reading only a regular
// file with one link and at most `maxBytes`.
Copied copyIn(int fromFd, const QString &name, int workFd, qint64 maxBytes, QString *reason)
{
    const QByteArray n = bytes(name);
    // O_NONBLOCK: a pipe put in the file's place does not hold the service.
    Fd in(::openat(fromFd, n.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.ok()) {
        const int e = errno;
        if (e == ENOENT) {
            *reason = QStringLiteral("файла нет");
            return Copied::Missing;
        }
        *reason = e == ELOOP ? QStringLiteral("это символическая ссылка") : systemError();
        return e == ELOOP ? Copied::Refused : Copied::Failed;
    }
    struct stat st
    { };
    if (::fstat(in.get(), &st) != 0) {
        *reason = systemError();
        return Copied::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = QStringLiteral("это не обычный файл");
        return Copied::Refused;
    }
    // A second name may be another's file linked there.
    if (st.st_nlink != 1) {
        *reason = QStringLiteral("у файла есть другие имена (жёсткие ссылки)");
        return Copied::Refused;
    }
    if (st.st_size > maxBytes) {
        *reason = QStringLiteral("файл больше %1 байт").arg(maxBytes);
        return Copied::TooLarge;
    }
    ::unlinkat(workFd, n.constData(), 0);
    Fd out(::openat(workFd, n.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) {
        *reason = QStringLiteral("work/") + name + QStringLiteral(": ") + systemError();
        return Copied::Failed;
    }
    QByteArray block(256 * 1024, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const ssize_t got = ::read(in.get(), block.data(), size_t(block.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            *reason = systemError();
            return Copied::Failed;
        }
        if (got == 0)
            break;
        // The bound holds for a file its owner makes grow meanwhile.
        copied += got;
        if (copied > maxBytes) {
            *reason = QStringLiteral("файл больше %1 байт").arg(maxBytes);
            ::unlinkat(workFd, n.constData(), 0);
            return Copied::TooLarge;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), block.constData() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                *reason = QStringLiteral("work/") + name + QStringLiteral(": ") + systemError();
                ::unlinkat(workFd, n.constData(), 0);
                return Copied::Failed;
            }
            done += put;
        }
    }
    if (::fsync(out.get()) != 0) {
        *reason = QStringLiteral("work/") + name + QStringLiteral(": ") + systemError();
        ::unlinkat(workFd, n.constData(), 0);
        return Copied::Failed;
    }
    return Copied::Ok;
}

// The answer, readable by the group of result/ and written by root alone;
// renamed over whatever stands at its name (a link included).
bool writeResult(int resultFd, gid_t group, const QString &id, const Renewal::Messages &messages, QString *error)
{
    const QByteArray name = bytes(id + UpdateSpool::resultSuffix());
    const QByteArray hidden =
        bytes(u'.' + id + QStringLiteral("-%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0')));
    Fd fd(::openat(resultFd, hidden.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (!fd.ok()) {
        *error = systemError();
        return false;
    }
    const QByteArray body = UpdateSpool::encode(messages);
    const bool written = ::fchown(fd.get(), ::geteuid(), group) == 0 && ::fchmod(fd.get(), 0640) == 0
        && ::write(fd.get(), body.constData(), size_t(body.size())) == body.size() && ::fsync(fd.get()) == 0;
    if (!written || ::renameat(resultFd, hidden.constData(), resultFd, name.constData()) != 0) {
        *error = systemError();
        ::unlinkat(resultFd, hidden.constData(), 0);
        return false;
    }
    return true;
}

struct Waiting
{
    QString id;
    struct timespec since;
};

// The requests in incoming/, oldest first.
std::vector<Waiting> waitingRequests(int incomingFd)
{
    std::vector<Waiting> out;
    const int listFd = ::dup(incomingFd);
    if (listFd < 0)
        return out;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return out;
    }
    ::rewinddir(dir);
    while (const dirent *e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (!name.endsWith(UpdateSpool::requestSuffix()))
            continue;
        const QString id = name.chopped(UpdateSpool::requestSuffix().size());
        if (!UpdateSpool::validId(id))
            continue;
        struct stat st
        { };
        if (::fstatat(incomingFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        out.push_back({id, st.st_mtim});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const Waiting &a, const Waiting &b) {
        if (a.since.tv_sec != b.since.tv_sec)
            return a.since.tv_sec < b.since.tv_sec;
        if (a.since.tv_nsec != b.since.tv_nsec)
            return a.since.tv_nsec < b.since.tv_nsec;
        return a.id < b.id;
    });
    return out;
}

// Answers nobody reads any more go, and so do hidden ones of a run killed midway.
void removeOldResults(int resultFd)
{
    const int listFd = ::dup(resultFd);
    if (listFd < 0)
        return;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    const time_t now = ::time(nullptr);
    std::vector<QByteArray> old;
    while (const dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st
        { };
        if (::fstatat(resultFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)
            && st.st_mtime + kResultKeptSeconds < now)
            old.push_back(e->d_name);
    }
    ::closedir(dir);
    for (const QByteArray &name : old)
        ::unlinkat(resultFd, name.constData(), 0);
}

Renewal::Message refusal(const QString &text)
{
    return {true, text};
}

} // namespace

bool serve(const Options &options, QList<Served> *served, QString *error)
{
    const UpdateSpool spool(options.spool);
    struct stat st
    { };
    const Fd spoolFd = openFolder(AT_FDCWD, options.spool, false, options.spool, &st, error);
    if (!spoolFd.ok())
        return false;
    const Fd incomingFd = openFolder(spoolFd.get(), QStringLiteral("incoming"), true, spool.incoming(), &st, error);
    if (!incomingFd.ok())
        return false;
    struct stat resultSt
    { };
    const Fd resultFd = openFolder(spoolFd.get(), QStringLiteral("result"), false, spool.results(), &resultSt, error);
    if (!resultFd.ok())
        return false;
    if (::mkdirat(spoolFd.get(), "work", 0700) != 0 && errno != EEXIST) {
        *error = spool.work() + QStringLiteral(": ") + systemError();
        return false;
    }
    struct stat workSt
    { };
    const Fd workFd = openFolder(spoolFd.get(), QStringLiteral("work"), false, spool.work(), &workSt, error);
    if (!workFd.ok())
        return false;
    if (workSt.st_mode & (S_IRWXG | S_IRWXO)) {
        *error = spool.work() + QStringLiteral(": others than its owner may enter the folder");
        return false;
    }
    // One run at a time, whoever started it.
    const Fd lock(::openat(workFd.get(), "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.ok() || ::flock(lock.get(), LOCK_EX) != 0) {
        *error = spool.work() + QStringLiteral("lock: ") + systemError();
        return false;
    }
    removeOldResults(resultFd.get());

    Renewal renewal(options.target);
    renewal.setKeyFile(options.keyFile);
    for (int round = 0; round < kMaxRounds; ++round) {
        const std::vector<Waiting> requests = waitingRequests(incomingFd.get());
        if (requests.empty())
            break;
        for (const Waiting &w : requests) {
            const QString requestName = w.id + UpdateSpool::requestSuffix();
            const QString archiveName = w.id + QStringLiteral(".zip");
            const QString signatureName = archiveName + Renewal::signatureSuffix();
            const QString shown = spool.archiveOf(w.id);
            Served s;
            s.id = w.id;
            struct stat requestSt
            { };
            if (::fstatat(incomingFd.get(), bytes(requestName).constData(), &requestSt, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // withdrawn meanwhile
            s.requester = requestSt.st_uid;
            // Taken: the request goes first, so the path unit does not start
            // the service again on it whatever follows.
            if (!removeEntry(incomingFd.get(), requestName, workFd.get())) {
                *error = spool.requestOf(w.id) + QStringLiteral(": ") + systemError();
                return false;
            }
            QString reason;
            Copied archive = Copied::Failed;
            if (!S_ISREG(requestSt.st_mode)) {
                s.messages.append(refusal(Renewal::requestRefusedText(spool.requestOf(w.id))));
            } else {
                archive = copyIn(incomingFd.get(), archiveName, workFd.get(), renewal.maxArchiveBytes(), &reason);
                switch (archive) {
                case Copied::Ok:
                    break;
                case Copied::TooLarge:
                    s.messages.append(refusal(Renewal::tooLargeText(shown)));
                    break;
                case Copied::Missing:
                case Copied::Refused:
                case Copied::Failed:
                    s.messages.append(refusal(Renewal::withReason(Renewal::openErrorText(shown), reason)));
                    break;
                }
            }
            if (archive == Copied::Ok) {
                // A signature that cannot be taken is none: the check says so.
                QString signatureReason;
                copyIn(incomingFd.get(), signatureName, workFd.get(), UpdateSignature::MaxManifestBytes,
                       &signatureReason);
            }
            removeEntry(incomingFd.get(), archiveName, workFd.get());
            removeEntry(incomingFd.get(), signatureName, workFd.get());
            if (archive == Copied::Ok) {
                const QString copy = spool.work() + archiveName;
                UpdateArchive::removeLeftovers(renewal.programFolder());
                s.messages = renewal.install(copy, copy + Renewal::signatureSuffix(), shown);
            }
            ::unlinkat(workFd.get(), bytes(archiveName).constData(), 0);
            ::unlinkat(workFd.get(), bytes(signatureName).constData(), 0);
            QString resultError;
            if (!writeResult(resultFd.get(), resultSt.st_gid, w.id, s.messages, &resultError))
                s.messages.append(refusal(spool.resultOf(w.id) + QStringLiteral(": ") + resultError));
            served->append(s);
        }
    }
    return true;
}

} // namespace UpdateService
