#pragma once

#include "EventArchive.h"
#include "LinkEvents.h"
#include "RuntimeState.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>

#include <array>
#include <mutex>

class EventJournal;

// The first stop of every ACS event, on the link's own thread: the filters
// the window thread applies, on a copy of what they read, and the journal
// entry of an event that may be archived. The entry is written before the
// event waits in any queue, so a backlog the window thread has not reached
// yet survives the end of the program however it comes.
//
// The window thread stays the judge: what it drops leaves the journal again,
// and what it accepts without an entry gets one there.
class EventIntake
{
public:
    explicit EventIntake(EventJournal &journal);

    // Window thread: the filters' view of the state, copied. The server
    // time goes on with the local clock until the next copy.
    void sync(const RuntimeState &state, const QList<EventArchive::DoorInfo> &doors);

    // The journal entry a received event gets: its category and door when
    // it may write an archive row; `category` 0 when it gets none.
    struct Decision
    {
        int category = 0;
        EventArchive::DoorInfo door;
    };
    Decision decide(const IncomingEvent &ev) const;

    // Any thread: the event's journal entry (live), 0 when it gets none or
    // the journal could not take it.
    qint64 take(const IncomingEvent &ev);

private:
    EventJournal &m_journal;
    mutable std::mutex m_mutex;
    bool m_open = false;
    std::array<WatchedEvent, RuntimeState::MaxWatchedEvents> m_watched{};
    int m_watchedCount = 0;
    std::array<TDoorControl, RuntimeState::MaxDoorControls> m_controls{};
    int m_controlCount = 0;
    bool m_acsVersionFlag = false;
    QList<EventArchive::DoorInfo> m_doors;
    QDateTime m_serverTime;
    QElapsedTimer m_since; // since m_serverTime was read
};
