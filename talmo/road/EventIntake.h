#pragma once

#include "talmo/core/RuntimeState.h"
#include "talmo/db/EventArchive.h"
#include "talmo/link/LinkEvents.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

class EventJournal;

// The first stop of every ACS event, on the link's own thread: the filters
// the window thread applies, on a copy of what they read, and the journal
// entry of an event that may be archived. The entry is written before the
// event waits in any queue, so a backlog the window thread has not reached
// yet survives the end of the program however it comes.
//
// The window thread stays the judge: what it drops leaves the journal again,
// and what it accepts without an entry gets one there.
//
// The link's thread must keep up with the server (the answers to the
// window thread's requests come behind the events), so it does not wait for
// the disk: an entry is handed to the system at once, which keeps it through
// a crash of the program, and a flusher thread brings every entry added
// meanwhile onto the disk with one flush, about a millisecond later, which
// keeps it through a crash of the system from then on.
class EventIntake
{
public:
    explicit EventIntake(EventJournal &journal);
    ~EventIntake();
    EventIntake(const EventIntake &) = delete;
    EventIntake &operator=(const EventIntake &) = delete;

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

    // Waits until every entry taken so far is on the disk (tests, the end).
    void waitFlushed();

private:
    void flushLoop();

    EventJournal &m_journal;
    std::mutex m_flushMutex;
    std::condition_variable m_flushWanted;
    std::condition_variable m_flushDone;
    quint64 m_added = 0;   // entries taken
    quint64 m_flushed = 0; // of those, on the disk
    bool m_stopping = false;
    std::thread m_flusher;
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
