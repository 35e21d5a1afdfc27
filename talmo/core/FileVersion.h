#pragma once

#include <QString>
#include <QtGlobal>

#include <compare>

// Four-part program version.
struct FileVersion
{
    quint16 major = 0;
    quint16 minor = 0;
    quint16 release = 0;
    quint16 build = 0;

    // The version record of a program file; raises std::runtime_error
    // naming the file when it has none.
    static FileVersion ofFile(const QString &fileName);

    QString toString() const { return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build); }
    friend auto operator<=>(const FileVersion &, const FileVersion &) = default;
};
