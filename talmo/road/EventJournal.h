#pragma once

#include "talmo/db/EventArchive.h"
#include "talmo/link/LinkEvents.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <mutex>

class TDMTalmo;
struct sqlite3;
struct sqlite3_stmt;

// An accepted event on its way to the archive: kept as it was received, with
// the door it belongs to, the stop frame once taken and the archive key once
// drawn.
struct JournalEntry
{
    // Waiting: for the replay. Writing: left by an earlier version of the
    // program during a write (no key). Refused: the database took it not.
    // Live: a record of this run still holds it (a frame awaited, a write
    // under way); at the next start an entry left live waits.
    enum State { Waiting = 0, Writing = 1, Refused = 2, Live = 3 };

    qint64 id = 0;    // arrival order
    int category = 0; // an EventRules::Category, stored by its number
    IncomingEvent event;
    EventArchive::DoorInfo door;
    bool hasVideo = false;
    QByteArray stopFrame; // JPEG
    State state = Waiting;
    QString refusal; // the database's text when refused
    // The archive key the row is written with, drawn before the write and
    // kept here first: a row with this key is this entry, whatever happened
    // to the write's answer. 0: none drawn yet.
    qint32 archiveKey = 0;
};

// The write-ahead journal of accepted events: an SQLite file of its own
// (beside the work log). Every accepted event is added when it arrives, in a
// transaction of its own, and leaves only when its archive row is
// committed. WAL with full synchronisation: an entry once added survives the
// end of the program, a crash of it and a crash of the system alike.
//
// Safe for use from several threads (the link's reader adds, the window
// thread completes): one connection behind a lock.
class EventJournal
{
public:
    EventJournal();
    ~EventJournal();
    EventJournal(const EventJournal &) = delete;
    EventJournal &operator=(const EventJournal &) = delete;

    // The journal's file of a program folder: beside the work log.
    static QString pathIn(const QString &programFolder);

    // Opens the file, creating it and its table when missing. Entries an
    // earlier run left live wait from now on.
    bool open(const QString &path, QString *error = nullptr);
    void close();
    bool isOpen() const;
    QString path() const;

    // Adds one event in its own transaction, in the entry's state (waiting
    // or live), with its frame and key when it has them; answers its id, 0 on
    // failure. The entry's id and refusal are not read. `durable` false: the
    // entry is handed to the system at once (it survives a crash of the
    // program) and reaches the disk with the next flush() or durable write.
    qint64 add(const JournalEntry &entry, QString *error = nullptr, bool durable = true);
    // Brings what was added without waiting for the disk onto it.
    bool flush() const;
    // The entries for the replay (waiting, or left writing), oldest first.
    QList<JournalEntry> waiting(QString *error = nullptr) const;
    // Entries the database refused, oldest first.
    QList<JournalEntry> refused(QString *error = nullptr) const;
    // Every entry still to be archived, live ones too.
    int pendingCount(QString *error = nullptr) const;

    // The stop frame joins a live entry.
    bool joinFrame(qint64 id, const QByteArray &frame, QString *error = nullptr);
    // The key drawn for the entry's row, kept before the row is written;
    // with the stop frame when `frame` is given (one flush for both).
    bool setKey(qint64 id, qint32 key, QString *error = nullptr, const QByteArray *frame = nullptr);
    // A live entry whose write failed: the replay takes it, with the stop
    // frame when `frame` is given (one flush for both).
    bool markWaiting(qint64 id, QString *error = nullptr, const QByteArray *frame = nullptr);
    bool markWriting(qint64 id, QString *error = nullptr);
    bool markRefused(qint64 id, const QString &reason, QString *error = nullptr);
    // `durable` false: the entry's row is committed under its key, so a
    // removal lost with a crash of the system is found again by the replay;
    // it then costs no disk flush.
    bool remove(qint64 id, QString *error = nullptr, bool durable = true);

private:
    qint64 insert(const JournalEntry &entry, QString *error); // under the lock
    bool change(const char *sql, qint64 id, const std::function<void(sqlite3_stmt *)> &bind, QString *error,
                bool durable = true);
    QList<JournalEntry> entries(const char *where, QString *error) const;

    mutable std::mutex m_mutex;
    sqlite3 *m_db = nullptr;
    QString m_path;
};

namespace JournalReplay {

struct Outcome
{
    int written = 0;          // archived now
    int present = 0;          // found already archived (a write ended before its entry went)
    int refused = 0;          // refused by a database that answers
    bool unreachable = false; // stopped: the database did not answer
    QString journalError;     // stopped: the journal itself failed (its text)
    QString archiveRefuses;   // stopped: the archive took none of the last entries tried (its text)
};

// Completes each waiting entry (holder look-ups done now) and archives it in
// arrival order, exactly once: an entry whose key is drawn is looked for by
// that key, one without gets its key drawn and kept before its row is
// written. Stops at the first entry the database cannot be reached for. An
// entry the database refuses while it answers is refused for good only when
// an entry after it is taken (then it is marked, named in the work log, and
// not tried again); when the next one is refused too, or there is none, the
// archive itself is failing: the replay stops and the entries wait for the
// next one.
Outcome run(TDMTalmo &dm, EventJournal &journal);

// Draws the entry's key when it has none (kept in the journal first) and
// writes its row under that key; answers the key, 0 when nothing was written
// (`failure` says why; empty for an event that writes no row). Throws
// DbError when the key cannot be drawn.
// A stop frame the event got (e.HasVideo) joins the entry with its key.
qint32 writeEntry(TDMTalmo &dm, EventJournal &journal, JournalEntry &entry, const PanelEvent &e, QString *failure,
                  QString *journalError);

} // namespace JournalReplay
