#include "SiteFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SiteFolder {

QString pointerFileName()
{
    return QStringLiteral("talmo-site");
}

QString of(const QString &programFolder)
{
    const QDir program(programFolder);
    QString folder = program.absolutePath();
    QFile pointer(program.filePath(pointerFileName()));
    if (pointer.open(QIODevice::ReadOnly)) {
        // A folder name, not a file to take whole: the first line, bounded.
        const QString named = QString::fromUtf8(pointer.readLine(4096)).trimmed();
        if (!named.isEmpty())
            folder = QDir::cleanPath(program.absoluteFilePath(named));
    }
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

void shareWithGroup()
{
    ::umask(S_IRWXO);
}

bool createShared(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd >= 0) {
        // Whatever the umask of whoever started us.
        ::fchmod(fd, 0660);
        ::close(fd);
        return true;
    }
    return errno == EEXIST;
}

} // namespace SiteFolder
