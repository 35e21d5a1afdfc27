#include "SiteFolder.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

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

} // namespace SiteFolder
