#pragma once

#include <QByteArray>
#include <QString>

// `text` read as exactly `bytes` bytes written as hexadecimal digits (either
// case); empty when it is anything else.
inline QByteArray hexBytes(const QString &text, int bytes)
{
    if (text.size() != 2 * bytes)
        return {};
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
            return {};
    }
    return QByteArray::fromHex(text.toLatin1());
}
