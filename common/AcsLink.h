#pragma once

#include "netserv/netserv.h"

#include <QByteArray>
#include <QString>

// The workstation's side of the ACS link library: the records built once at
// start-up (open block, keep-alive message and its send descriptor), the open
// sequence and the senders. Shared by the workstation and the restart watcher.
class AcsLink
{
public:
    using Entry = int32_t (*)(int32_t handle, int32_t command, void *data);

    explicit AcsLink(Entry entry = &IPNcclido);

    // Builds the records; routine 0 means incoming events are not wanted.
    void prepare(NetservRoutine routine, void *window);

    qint32 handle() const { return m_handle; }
    const QByteArray &keepAlive() const { return m_keepAlive; }
    const NetservOpenBlock &openBlock() const { return m_openBlock; }

    // Command 9 when a handle exists, command 6, then the result of command 8.
    qint32 OpenLink(const QString &registrationName);
    // Command 10 with the keep-alive message.
    qint32 sendKeepAlive();
    // Command 10 with any message (a 301-byte ACS message for door commands).
    qint32 send(const QByteArray &message);
    // Command 3 when a handle exists; the handle becomes 0.
    void close();

    // The registration name as the library takes it: Windows-1251, zero-terminated.
    static QByteArray nameBytes(const QString &registrationName);

private:
    Entry m_entry;
    qint32 m_handle = 0;
    QByteArray m_keepAlive;
    NetservSendDescriptor m_keepAliveDescriptor{};
    NetservOpenBlock m_openBlock{};
};
