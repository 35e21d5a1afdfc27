#pragma once

#include <QByteArray>
#include <QString>

// Single-byte Windows-1251 text: what the configuration file, the work log,
// the reports and the ACS messages hold.
namespace Cp1251 {

// Characters the code page cannot hold become '?'.
QByteArray fromUnicode(QStringView text);
QString toUnicode(QByteArrayView bytes);

// True when every character of text has a Windows-1251 byte.
bool canEncode(QStringView text);

} // namespace Cp1251
