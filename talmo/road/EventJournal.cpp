#include "EventJournal.h"

// Temporary stand-in until the journal lands.
EventJournal::EventJournal() = default;
EventJournal::~EventJournal() = default;
bool EventJournal::open(const QString &path, QString *) { m_path = path; return true; }
void EventJournal::close() {}
bool EventJournal::isOpen() const { return true; }
QString EventJournal::path() const { return m_path; }
qint64 EventJournal::add(const JournalEntry &, QString *) { return 1; }
QList<JournalEntry> EventJournal::waiting(QString *) const { return {}; }
QList<JournalEntry> EventJournal::refused(QString *) const { return {}; }
bool EventJournal::markWriting(qint64, QString *) { return true; }
bool EventJournal::markRefused(qint64, const QString &, QString *) { return true; }
bool EventJournal::remove(qint64, QString *) { return true; }
namespace JournalReplay {
Outcome run(TDMTalmo &, EventJournal &) { return {}; }
}
