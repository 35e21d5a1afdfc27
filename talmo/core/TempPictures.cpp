#include "TempPictures.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace TempPictures {

QString path(const QString &programFolder, const QString &tag)
{
    return QDir(programFolder).filePath(QStringLiteral("talmo_tmp_") + tag + QStringLiteral(".jpg"));
}

bool isVideoPicture(const QString &fileName)
{
    static const QRegularExpression re(QStringLiteral("^vk\\d+\\.jpg$"), QRegularExpression::CaseInsensitiveOption);
    return re.match(fileName).hasMatch();
}

bool isOwn(const QString &fileName)
{
    static const QRegularExpression re(QStringLiteral("^talmo_tmp_[^/]*\\.jpg$"), QRegularExpression::CaseInsensitiveOption);
    return isVideoPicture(fileName) || re.match(fileName).hasMatch();
}

int clear(const QString &programFolder)
{
    int deleted = 0;
    const QDir dir(programFolder);
    const QStringList names = dir.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.JPG")}, QDir::Files);
    for (const QString &name : names) {
        if (isOwn(name) && QFile::remove(dir.filePath(name)))
            ++deleted;
    }
    return deleted;
}

} // namespace TempPictures
