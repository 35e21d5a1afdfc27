#pragma once

#include "ArchiveFaults.h"
#include "EventIntake.h"
#include "EventJournal.h"
#include "talmo/core/RuntimeState.h"
#include "talmo/db/EventArchive.h"
#include "talmo/db/PhotoCache.h"
#include "talmo/link/EventRules.h"
#include "talmo/link/LinkEvents.h"

#include "CameraWorkers.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QTimer;
class TDMTalmo;

// What the event road asks of the door panels. Panels are numbered from 0 in
// display order.
class EventView
{
public:
    virtual ~EventView() = default;
    // The colour of a cleared panel's frame.
    virtual int buttonFace() const = 0;
    // Empties the panel's event (and its camera pane when `clearVideo`).
    virtual void clearPanel(int panel, bool clearVideo) = 0;
    // A pass begins: the photo and camera placeholders.
    virtual void showPlaceholders(int panel) = 0;
    // `source`: the size of the photo `picture` was decoded from.
    virtual void showPhoto(int panel, const QImage &picture, QSize source) = 0;
    // The room the panel gives the photo: it is decoded at that size.
    virtual QSize photoBox(int panel) const = 0;
    // The camera pane is hidden while the stop frame is awaited.
    virtual void hideVideo(int panel) = 0;
    // The room the panel gives the stop frame: its pixels come fitted to it.
    virtual QSize stopFrameBox(int panel) const = 0;
    // The camera pane shows the stop frame's pixels, made from a frame of
    // `source` (null: its placeholder).
    virtual void showStopFrame(int panel, const QImage &frame, QSize source) = 0;
    // The event in full: title, colours, lines, blinking and sound.
    virtual void showPanelEvent(int panel, const PanelEvent &e) = 0;
    // The journal cannot be written: the guard must be told.
    virtual void journalFailed(const QString &text) = 0;
};

// The way of every ACS event from its arrival to the archive, without a window:
// the filters, the pass and door-state handling, the door commands' records,
// the archive writes and the write-ahead journal.
//
// Every event that may write an archive row is in the journal from its
// arrival (the intake, on the link's thread) until its row is committed; the
// row's key is drawn and kept in the entry before the row is written, so
// that whatever fails in between, the replay tells a written entry from one
// never written by that key alone.
//
// Each accepted pass keeps a record of its own from arrival to archive: its
// stop frame is taken its own delay after its own arrival (a precise timer,
// not a wait inside the handling), so passes that follow one another at one
// door never share or overwrite data. A panel shows the latest event that
// reached it; an earlier pass that completes later is archived without being
// shown over it.
//
// A stop frame is grabbed (the camera worker's newest picture copied, the
// freshness judged) on this thread at its moment, then cut and compressed on
// a thread of the road's own. Records complete (shown, archived) strictly in
// the order they would have without that thread: one whose frame is still
// being cut holds back every record behind it, door states and door commands
// included, so the archive's rows keep their order.
class EventRoad : public QObject
{
    Q_OBJECT

public:
    // `refreshServerTime` reads the server time into the state and answers
    // false when the database is lost (the caller then ends the run).
    EventRoad(RuntimeState &state, TDMTalmo &dm, CameraWorkers &cameras, QObject *parent = nullptr);
    ~EventRoad() override;

    void setView(EventView *view) { m_view = view; }
    void setServerTimeRefresh(std::function<bool()> refresh) { m_refresh = std::move(refresh); }

    // The journal beside the work log; a journal that cannot be opened is a
    // work-log line and answers its text.
    bool openJournal(const QString &path, QString *error);
    EventJournal &journal() { return m_journal; }
    // The journal's first stop for events, for the link's thread.
    EventIntake &intake() { return m_intake; }
    // The intake's copy of the state: after the state changed outside the
    // road (the settings opened or closed, the server time read).
    void syncIntake();
    // Archives what the journal holds when the database answers; answers
    // whether the journal is empty of waiting entries afterwards.
    bool replayJournal();

    // An ACS event as received: filtered, then handled. Answers whether it
    // was accepted. `journalId` is the entry the intake gave it (0: none).
    bool ProcessEvent(const IncomingEvent &ev, qint64 journalId = 0);
    // A door command sent from a panel: its record takes the stop frame of
    // the direction's camera after its delay.
    void doorCommand(int panel, quint16 command, int direction);

    // The panels were built anew (or freed), with the doors they show:
    // records under way are still archived but no longer shown.
    void panelsRebuilt(const QList<EventArchive::DoorInfo> &doors);
    // Completes every record under way: the program ends. A record whose
    // delay ends within `waitMs` of now (all of them together) is completed
    // at its time with its stop frame, the others at once without.
    void finishAll(int waitMs = 10000);

    // What keeps failing on the way to the archive, a line each, for the
    // main window's sign; empty when all is well.
    QStringList faultLines() const { return m_faults.signLines(); }

    int acceptedEvents() const { return m_accepted; }
    // Events handed to ProcessEvent, dropped or not.
    int receivedEvents() const { return m_received; }
    // Records not completed yet: inside their delay, their frame being cut,
    // or queued behind one that is.
    int pendingEvents() const { return int(m_pending.size() + m_finishing.size()); }
    // The event the panel shows (or whose pass is under way).
    const PanelEvent &panelEvent(int panel) const { return m_panels.at(panel).ev; }

Q_SIGNALS:
    // A pass event or door command was completed: archived (key > 0),
    // journaled or neither (key 0).
    void eventShown(int panelIndex, qint32 archiveKey);
    // The archive started or stopped failing (faultLines() says how).
    void faultsChanged();

private:
    struct PanelState
    {
        PanelEvent ev;
        quint64 latest = 0; // the sequence number of the last event begun on it
    };
    // A stop frame cut on the road's thread: `done` is set once `result` is.
    struct FrameCut
    {
        std::atomic<bool> done{false};
        CameraWorkers::Cut result;
        std::mutex lock;
        std::condition_variable finished;
        void wait();
    };
    struct Record
    {
        quint64 seq = 0;
        int generation = 0;
        int panel = -1;
        EventRules::Category category = EventRules::NoCategory;
        IncomingEvent in;
        TDoorControl control;
        EventArchive::DoorInfo door;
        PanelEvent ev;
        bool takesFrame = false;
        bool visible = true;      // false: archived only (the database is lost)
        bool grabbed = false;     // its picture was asked for
        CameraWorkers::Grab grab;
        std::shared_ptr<FrameCut> cut; // being cut on the road's thread
        qint64 journalId = 0;
        QDeadlineTimer due; // when its stop frame is taken
        QTimer *timer = nullptr;

        // A door state, shown when it came: the row only.
        bool archiveOnly() const { return category == EventRules::DoorState; }
    };

    bool accept(const IncomingEvent &ev);
    void passSteps(const IncomingEvent &ev, EventRules::Category category);
    void doorStateSteps(const IncomingEvent &ev);
    void queueDoorStateRow(int panel, const IncomingEvent &ev, const PanelEvent &e);
    // A record of an event begun now on the panel (no category: a door command).
    std::unique_ptr<Record> newRecord(int panel, EventRules::Category category);
    void startRecord(std::unique_ptr<Record> record, int delay);
    // The record's delay is over: its frame is grabbed (`takeFrame`) and
    // sent to be cut, and the record joins the queue of those completing.
    void complete(std::unique_ptr<Record> record, bool takeFrame);
    std::unique_ptr<Record> takePending(Record *record);
    // Copies the record's picture now and sends it to be cut.
    void grabFrame(Record &record);
    void queueFinish(std::unique_ptr<Record> record);
    // Completes the records at the head of the queue whose frames are cut.
    void finishReady();
    void finish(Record &record);
    // Archives the record's event or leaves it waiting in the journal;
    // answers the key.
    qint32 archive(Record &record);
    // The entry of a record whose event came without one.
    qint64 addEntry(const Record &record, JournalEntry::State state, QString *error);
    // The intake's entry of the event being processed, or a new one.
    qint64 takeEntry(const Record &record);
    // The record's entry waits for the replay, with its stop frame unless
    // the entry holds it already (`frameKept`); without an entry one is made
    // now, and its failure is told.
    void leaveWaiting(const Record &record, bool frameKept);
    bool shows(const Record &record) const;
    // Whether a door-state event would reach a panel and write a row: the
    // panel it goes to, -1 for none.
    int doorStatePanel(const IncomingEvent &ev) const;
    void journalWithoutDatabase(const IncomingEvent &ev, EventRules::Category category);
    void fault(ArchiveFaults::Kind kind, const QString &text);
    void recovered(ArchiveFaults::Kind kind);

    RuntimeState &m_state;
    TDMTalmo &m_dm;
    CameraWorkers &m_cameras;
    EventView *m_view = nullptr;
    std::function<bool()> m_refresh;
    EventJournal m_journal;
    EventIntake m_intake{m_journal};
    qint64 m_intakeId = 0; // the entry of the event being processed
    ArchiveFaults m_faults;
    bool m_journalWaiting = false;
    bool m_journalFailedShown = false;
    QList<PanelState> m_panels;
    QList<EventArchive::DoorInfo> m_doors;
    std::vector<std::unique_ptr<Record>> m_pending;
    std::deque<std::unique_ptr<Record>> m_finishing; // in the order they complete
    bool m_finishingNow = false;
    QThreadPool m_cutters;
    quint64 m_seq = 0;
    int m_generation = 0;
    int m_accepted = 0;
    int m_received = 0;
    QDateTime m_lastServerTime;
    PhotoCache m_photos;
};
