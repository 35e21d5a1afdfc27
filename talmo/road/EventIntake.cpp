#include "EventIntake.h"

#include "EventJournal.h"
#include "talmo/core/PanelLayout.h"
#include "talmo/link/EventRules.h"

EventIntake::EventIntake(EventJournal &journal)
    : m_journal(journal)
{
}

EventIntake::~EventIntake()
{
    {
        const std::lock_guard lock(m_flushMutex);
        m_stopping = true;
    }
    m_flushWanted.notify_all();
    if (m_flusher.joinable())
        m_flusher.join();
}

void EventIntake::flushLoop()
{
    std::unique_lock lock(m_flushMutex);
    while (true) {
        m_flushWanted.wait(lock, [this] { return m_stopping || m_flushed < m_added; });
        if (m_flushed == m_added && m_stopping)
            return;
        // Everything added until now goes with this one flush.
        const quint64 upTo = m_added;
        lock.unlock();
        m_journal.flush();
        lock.lock();
        m_flushed = upTo;
        m_flushDone.notify_all();
    }
}

void EventIntake::waitFlushed()
{
    std::unique_lock lock(m_flushMutex);
    const quint64 upTo = m_added;
    m_flushDone.wait(lock, [&] { return m_flushed >= upTo || !m_flusher.joinable(); });
}

void EventIntake::sync(const RuntimeState &state, const QList<EventArchive::DoorInfo> &doors)
{
    const std::lock_guard lock(m_mutex);
    m_open = !state.settingsOpen && state.connState != RuntimeState::LinkLost;
    m_watched = state.watchedEvents;
    m_watchedCount = state.watchedCount;
    m_controls = state.doorControls;
    m_controlCount = state.doorControlCount;
    m_acsVersionFlag = state.acsVersionFlag;
    if (m_doors != doors)
        m_doors = doors;
    // A lost database leaves the last time read: it goes on with the clock.
    if (state.serverTime.isValid() && state.serverTime != m_serverTime) {
        m_serverTime = state.serverTime;
        m_since.start();
    }
}

EventIntake::Decision EventIntake::decide(const IncomingEvent &ev) const
{
    Decision d;
    if (!m_open || ev.code == 0 || m_watchedCount == 0)
        return d;
    const EventRules::Category category = EventRules::category(m_watched, m_watchedCount, ev.code);
    if (category == EventRules::NoCategory)
        return d;
    if (m_serverTime.isValid()
        && !EventFilter::withinWindow(ev.time, m_serverTime.addMSecs(m_since.isValid() ? m_since.elapsed() : 0)))
        return d;
    auto find = [&](int dir) {
        return PanelLayout::findDoorControl(m_controls, m_controlCount, ev.door, dir, m_acsVersionFlag);
    };
    int found = -1;
    if (EventRules::isPass(category)) {
        found = find(category);
    } else if (EventRules::group(ev.code) == EventRules::Group::DoorHeldOpen) {
        // Either panel: both name the same door.
        found = find(EventRules::EntrancePass);
        if (found < 0)
            found = find(EventRules::ExitPass);
    }
    const int panel = found >= 0 ? m_controls[found].PanelIndex : -1;
    if (panel < 0 || panel >= m_doors.size())
        return d;
    d.category = category;
    d.door = m_doors.at(panel);
    return d;
}

qint64 EventIntake::take(const IncomingEvent &ev)
{
    Decision d;
    {
        const std::lock_guard lock(m_mutex);
        d = decide(ev);
    }
    if (d.category == EventRules::NoCategory)
        return 0;
    JournalEntry entry;
    entry.category = d.category;
    entry.event = ev;
    entry.door = d.door;
    entry.state = JournalEntry::Live;
    const qint64 id = m_journal.add(entry, nullptr, false);
    if (id > 0) {
        {
            const std::lock_guard lock(m_flushMutex);
            ++m_added;
            if (!m_flusher.joinable() && !m_stopping)
                m_flusher = std::thread([this] { flushLoop(); });
        }
        m_flushWanted.notify_one();
    }
    return id;
}
