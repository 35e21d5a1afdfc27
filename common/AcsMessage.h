#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The 301-byte ACS message: door commands sent and events received share it.
// Packed, little-endian, Windows-1251 texts truncated to their field and
// zero-filled (a text of the full width has no terminating zero).
struct AcsMessage
{
    static constexpr int Size = 301;
    static constexpr int TextWidth = 64;

    qint16 pktType = 0;  // 0
    qint32 reserved = 0; // 2
    qint16 year = 0;     // 6
    qint16 month = 0;
    qint16 day = 0;
    qint16 hour = 0;
    qint16 minute = 0;
    qint16 second = 0;   // 16
    quint8 mType = 0;    // 18
    quint16 ev = 0;      // 19
    qint16 ob = 0;       // 21
    quint16 pobt = 0;    // 23
    qint32 su = 0;       // 25
    QString text;        // 29
    QString objectName;  // 93
    QString doorName;    // 157
    QString operatorText; // 221
    QByteArray card;     // 285, 8 bytes as they stand

    QByteArray toBytes() const;
    // Fails (false) only on a wrong size.
    static bool fromBytes(const QByteArray &bytes, AcsMessage *out);

    void setTime(const QDateTime &t);
    // The date and time fields as a date-time; invalid when they form none.
    QDateTime dateTime() const;
    // 8 upper-case hexadecimal digits, or zeros for 0.
    static QByteArray cardField(quint32 card);

    // What a command to the ACS server carries besides its time; a door
    // panel's commands are packet 214, message type 71, sender 1, no card.
    struct Command
    {
        qint16 pktType = 214;
        quint8 mType = 71;
        quint16 ev = 0;
        qint16 ob = 0;
        quint16 pobt = 0;
        qint32 su = 1;
        quint32 card = 0;
        QString text; // the command's text
        QString objectName;
        QString doorName;
        QString operatorText;
    };
    // The message of a command stamped with `time` (the sender passes the
    // local clock, to the second).
    static AcsMessage command(const Command &c, const QDateTime &time);
};

// The 14-byte keep-alive: type 6, the link handle, IEEE double 1.0.
QByteArray keepAliveMessage(qint32 handle);
// The handle a keep-alive carries; false on a wrong size or type.
bool keepAliveHandle(const QByteArray &bytes, qint32 *handle);
