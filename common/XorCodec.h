#pragma once

#include <QByteArray>
#include <QString>

// Reversible encoding of passwords kept in "Talmo.INI": each byte XOR the key
// byte at (position mod 13), written as two lowercase hexadecimal digits.
namespace XorCodec {

constexpr int KeyLength = 13;

// The key built into all three programs; a site may set its own (siteKey).
QByteArray defaultKey();

// The key of the site: `Codec`/`XorKey` in "TalmoSecrets.INI" beside the
// programs when it holds 13 printable ASCII characters, else the built-in key.
QByteArray siteKey(const QString &programFolder);

QString encode(const QByteArray &plain, const QByteArray &key);
// Pairs that are not hexadecimal decode as 32; a trailing odd character is ignored.
QByteArray decode(const QString &encoded, const QByteArray &key);

// Same, for text kept as Windows-1251.
QString encodeText(const QString &plain, const QByteArray &key);
QString decodeText(const QString &encoded, const QByteArray &key);

} // namespace XorCodec
