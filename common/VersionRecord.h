#pragma once

#include <QString>

#include <compare>
#include <optional>

// The version record carried inside each program file: the CMake project's
// four-part version, readable from the file itself like a resource.
namespace VersionRecord {

struct Parts
{
    quint16 major = 0;
    quint16 minor = 0;
    quint16 release = 0;
    quint16 build = 0;
    auto operator<=>(const Parts &) const = default;
};

// "a.b.c.d".
QString toText(const Parts &parts);
// Four numbers of 0 to 65535 with dots between; empty otherwise.
std::optional<Parts> fromText(QStringView text);

// The version compiled into this program.
Parts compiledIn();

// The record of the given program file; empty when the file has none or cannot be read.
std::optional<Parts> readFromFile(const QString &fileName);

} // namespace VersionRecord
