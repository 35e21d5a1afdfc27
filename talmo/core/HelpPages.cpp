#include "HelpPages.h"

#include <QFileInfo>

namespace HelpPages {

QString folder(const QString &programFolder)
{
    return programFolder + QStringLiteral("help/");
}

QString run(const QString &programFolder, const Viewer &viewer, quint16 command, int data)
{
    if (command == 0 && data == 0) {
        const QString index = folder(programFolder) + QStringLiteral("index.html");
        if (!QFileInfo::exists(index))
            return QStringLiteral("Файл помощи не найден!");
        if (!viewer || !viewer(index))
            return QStringLiteral("Help-файл не доступен!");
    } else if (command == 1) {
        const QString page = folder(programFolder) + QString::number(data) + QStringLiteral(".html");
        if (!QFileInfo::exists(page) || !viewer || !viewer(page))
            return QStringLiteral("Топик не найден!");
    }
    return {};
}

} // namespace HelpPages
