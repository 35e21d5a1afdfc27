#pragma once

#include "common/AcsMessage.h"
#include "netserv/netserv.h"

#include <QByteArray>
#include <QDateTime>

// An incoming notification as the UI thread receives it: a copy of what the
// library's record held while its routine ran.
struct LinkNotification
{
    qint32 kind = 0;
    qint16 flag = 0;
    bool hasFlag = false;
    QByteArray message; // the 301-byte ACS message, empty when there was none

    // Copies a record of the library (on its thread).
    static LinkNotification copy(const NetservNotification *n);
    // Only kind 64 with the value 1 is an ACS event.
    bool isAcsEvent() const { return kind == NETSERV_NOTIFY_KIND && hasFlag && flag == 1 && message.size() == AcsMessage::Size; }
};

// What event processing reads out of the ACS message.
struct IncomingEvent
{
    int code = 0;
    int door = 0;
    qint32 holder = 0;
    QString text;
    QDateTime time; // today 00:00 when the fields form no valid date and time

    static IncomingEvent fromMessage(const AcsMessage &m, const QDate &today);
};

// The filters every event passes before it reaches a panel.
namespace EventFilter {

// True when the event lies within 30 minutes of the server clock (whole
// minutes between them, truncated, below 30).
bool withinWindow(const QDateTime &eventTime, const QDateTime &serverTime);

} // namespace EventFilter
