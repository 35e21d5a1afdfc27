#pragma once

#include "EventArchive.h"
#include "LinkEvents.h"

#include <QByteArray>
#include <QList>
#include <QString>

class TDMTalmo;

// An accepted event that could not be archived: kept as it was received,
// with the door it belongs to and the stop frame when one was taken.
struct JournalEntry
{
    enum State { Waiting = 0, Writing = 1, Refused = 2 };

    qint64 id = 0; // arrival order
    int category = 0;
    IncomingEvent event;
    EventArchive::DoorInfo door;
    bool hasVideo = false;
    QByteArray stopFrame; // JPEG
    State state = Waiting;
    QString refusal; // the database's text when refused
};

// The local journal of events that met an unreachable database: an SQLite
// file of its own (beside the work log), one transaction per event, so an
// event once added survives the end of the program.
class EventJournal
{
public:
    EventJournal();
    ~EventJournal();
    EventJournal(const EventJournal &) = delete;
    EventJournal &operator=(const EventJournal &) = delete;

    // The journal's file of a program folder: beside the work log.
    static QString pathIn(const QString &programFolder);

    // Opens the file, creating it and its table when missing.
    bool open(const QString &path, QString *error = nullptr);
    void close();
    bool isOpen() const;
    QString path() const;

    // Adds one event, waiting, in its own transaction; answers its id, 0 on
    // failure. The entry's id, state and refusal are not read.
    qint64 add(const JournalEntry &entry, QString *error = nullptr);
    // The entries still to be archived (waiting or being written), oldest first.
    QList<JournalEntry> waiting(QString *error = nullptr) const;
    // Entries the database refused, oldest first.
    QList<JournalEntry> refused(QString *error = nullptr) const;
    bool markWriting(qint64 id, QString *error = nullptr);
    bool markRefused(qint64 id, const QString &reason, QString *error = nullptr);
    bool remove(qint64 id, QString *error = nullptr);

private:
    QString m_connection;
    QString m_path;
};

namespace JournalReplay {

struct Outcome
{
    int written = 0;  // archived now
    int present = 0;  // found already archived (a write ended before its entry went)
    int refused = 0;  // refused by a database that answers
    bool unreachable = false; // stopped: the database did not answer
    QString journalError;     // stopped: the journal itself failed (its text)
    QString archiveRefuses;   // stopped: the archive took none of the last entries tried (its text)
};

// Completes each waiting entry (holder look-ups done now) and archives it in
// arrival order, exactly once. Stops at the first entry the database cannot
// be reached for. An entry the database refuses while it answers is refused
// for good only when an entry after it is taken (then it is marked, named in
// the work log, and not tried again); when the next one is refused too, or
// there is none, the archive itself is failing: the replay stops and the
// entries wait for the next one.
Outcome run(TDMTalmo &dm, EventJournal &journal);

} // namespace JournalReplay
