#pragma once

#include "netserv/netserv.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <stdexcept>

// A stand-in for the link library's entry point: records every call and
// answers 6 with a fresh handle and 8 with the result the test chose.
namespace FakeLink {

struct Call
{
    int handle;
    int command;
    QByteArray name; // of 8 and 9, without the terminating zero
    bool operator==(const Call &o) const = default;
};

struct State
{
    QList<Call> calls;
    int lastHandle = 40;
    int registerResult = 1;
    bool registerRaises = false;
    NetservOpenBlock openBlock{};
    QString clientName;
};

inline State &state()
{
    static State s;
    return s;
}

inline void reset(int registerResult = 1)
{
    state() = State{};
    state().registerResult = registerResult;
}

inline int32_t entry(int32_t handle, int32_t command, void *data)
{
    State &s = state();
    Call call{handle, command, {}};
    if ((command == NETSERV_CMD_REGISTER || command == NETSERV_CMD_UNREGISTER) && data)
        call.name = QByteArray(static_cast<const char *>(data));
    s.calls.append(call);
    switch (command) {
    case NETSERV_CMD_OPEN: {
        s.openBlock = *static_cast<const NetservOpenBlock *>(data);
        s.clientName = QString::fromUtf16(reinterpret_cast<const char16_t *>(s.openBlock.clientName));
        return ++s.lastHandle;
    }
    case NETSERV_CMD_REGISTER:
        if (s.registerRaises)
            throw std::runtime_error("link library failed");
        return s.registerResult;
    default:
        return 1;
    }
}

inline QList<int> commands()
{
    QList<int> out;
    for (const Call &c : state().calls)
        out.append(c.command);
    return out;
}

inline int count(int command)
{
    return int(commands().count(command));
}

} // namespace FakeLink
