#include "FileVersion.h"

#include "common/VersionRecord.h"

#include <stdexcept>

FileVersion FileVersion::ofFile(const QString &fileName)
{
    const auto parts = VersionRecord::readFromFile(fileName);
    if (!parts)
        throw std::runtime_error(
            QString(QStringLiteral("Can't get file version information for ") + fileName).toStdString());
    return FileVersion{parts->major, parts->minor, parts->release, parts->build};
}
