// The local event journal: its SQLite file (what goes in comes back, it
// survives the program, it fails with a text and never a crash), and its
// replay into the archive of a real database, exactly once.

#include "talmo/core/Startup.h"
#include "talmo/db/MData.h"
#include "talmo/road/EventIntake.h"
#include "talmo/road/EventJournal.h"
#include "tests/support/DataModuleSite.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

// The length is given because the data contains zero bytes; without it QByteArray would stop at
// the first one, after four bytes. A frame like this also shows that blobs are stored as bytes and
// not as text.
const QByteArray kFrame("\xFF\xD8\xFF\xE0\0\1stop frame\0\0\xFF\xD9", 18);
const EventArchive::DoorInfo kAccounts{111, QStringLiteral("Бухгалтерия")};

// Builds an entry at the accounts door. hasVideo follows from the frame, so a test that wants a
// video without a frame sets it afterwards; id and state are left at their defaults for the
// journal to fill.
JournalEntry entry(int code, qint32 holder, const QDateTime &time, int category = 1, const QByteArray &frame = {})
{
    JournalEntry e;
    e.category = category;
    e.event.code = code;
    e.event.door = AcsDemo::DoorAccounts;
    e.event.holder = holder;
    e.event.text = QStringLiteral("Событие %1").arg(code);
    e.event.time = time;
    e.door = kAccounts;
    e.hasVideo = !frame.isEmpty();
    e.stopFrame = frame;
    return e;
}

// A time of whole seconds, as the ACS sends them.
QDateTime minutesAgo(int minutes)
{
    const QDateTime now = QDateTime::currentDateTime().addSecs(-60 * minutes);
    // Rebuilding the time from hour, minute and second drops the milliseconds that
    // currentDateTime() brings along.
    return QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()));
}

// Compares what the caller put in and leaves out id, state and refusal, which the journal sets.
// The validity of the time is compared as well, so an entry without a time cannot come back with
// one.
bool sameEntry(const JournalEntry &a, const JournalEntry &b)
{
    return a.category == b.category && a.event.code == b.event.code && a.event.door == b.event.door
        && a.event.holder == b.event.holder && a.event.text == b.event.text && a.event.time == b.event.time
        && a.event.time.isValid() == b.event.time.isValid() && a.door.snsn == b.door.snsn
        && a.door.dName == b.door.dName && a.hasVideo == b.hasVideo && a.stopFrame == b.stopFrame;
}

QList<qint64> ids(const QList<JournalEntry> &list)
{
    QList<qint64> out;
    for (const JournalEntry &e : list)
        out << e.id;
    return out;
}

// Makes a file one this process cannot write. Permissions do not hold
// against the superuser; the immutable flag does, and is taken off again.
class ReadOnlyFile
{
public:
    // Taking away the write permissions is enough for an ordinary user. Only if the file can still
    // be opened for writing, as for the superuser, is the immutable flag tried.
    explicit ReadOnlyFile(const QString &path)
        : m_path(path)
    {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        if (writable())
            setImmutable(true);
    }
    // The flag has to come off first, because permissions of an immutable file cannot be changed,
    // and the temporary folder could not delete it either.
    ~ReadOnlyFile()
    {
        if (m_immutable)
            setImmutable(false);
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Tells whether the protection took hold. A caller has to ask, since the constructor reports
    // nothing when neither way works.
    bool readOnly() const { return !writable(); }

private:
    bool writable() const
    {
        QFile f(m_path);
        // Tries a real open instead of reading the permission bits, which say nothing about the
        // superuser. Append is needed because WriteOnly alone would empty the file when the open
        // succeeds.
        return f.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    void setImmutable(bool on)
    {
#ifdef __linux__
        // Reading access is enough to change the flags, and it is all that is left once the
        // constructor has removed the write permissions.
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY);
        if (fd < 0)
            return;
        int flags = 0;
        // The present flags are fetched first so that only the immutable bit changes and the file
        // keeps its others. On a file system without such flags the call fails and the file stays
        // as it was.
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0)
                m_immutable = on;
        }
        ::close(fd);
#else
        Q_UNUSED(on);
#endif
    }

    QString m_path;
    bool m_immutable = false;
};

// A program folder with a fresh database (the ACS's tables and the
// workstation's), a connected data module, its work log and the journal.
struct Site : TestSupport::DataModuleSite
{
    // As a member of the derived struct the journal is destroyed before the base's parts, so its
    // file is closed before the temporary folder is removed.
    EventJournal journal;

    bool setUp()
    {
        if (!openAcs(QStringLiteral("WS-JOURNAL")) || !openWorkLog() || !connect() || !install())
            return false;
        dm->SetParams();
        QString error;
        // Opened last, inside the program folder that the base class has set up. A failure is
        // printed here because the tests only see false.
        if (!journal.open(EventJournal::pathIn(state.programFolder), &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        return true;
    }
    QString log() const { return TestSupport::workLogText(dir.path()); }
    int rows() { return db->scalar(QStringLiteral("select count(*) from TALMO_EVENT_ARC")).toInt(); }
    // Returns the new entry's id, which is above 0 on success; on failure the journal's text goes
    // to the test output and the caller's check on the id fails.
    qint64 add(const JournalEntry &e)
    {
        QString error;
        const qint64 id = journal.add(e, &error);
        if (id <= 0)
            qWarning("add: %s", qPrintable(error));
        return id;
    }
    // Runs statements that differ per backend (SQLite first).
    bool execFor(const QStringList &sqlite, const QStringList &server)
    {
        // Runs the statements in order and stops at the first failure, since a later one may build
        // on an earlier one, as a trigger does on its function.
        for (const QString &sql : TestSupport::onServer() ? server : sqlite) {
            QString error;
            if (!db->exec(sql, &error)) {
                qWarning("%s: %s", qPrintable(sql), qPrintable(error));
                return false;
            }
        }
        return true;
    }
};

// An archive row as the tests read it.
struct ArcRow
{
    int n = 0;
    int code = 0;
    int clin = 0;
    QString fio;
    QDateTime dt;
    QString pc;
};

// Sorted by N, the order in which the rows were given their keys, so tests can compare it with the
// arrival order. A failed query gives an empty list, which the size checks of the callers catch.
QList<ArcRow> archive(Site &site)
{
    QList<ArcRow> out;
    QSqlQuery q(site.db->connection());
    if (!q.exec(QStringLiteral("select N, EV_N, CLIN, FIO, DT, FPCNAME from TALMO_EVENT_ARC order by N")))
        return out;
    while (q.next())
        out.append({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(), q.value(3).toString(),
                    q.value(4).toDateTime(), q.value(5).toString()});
    return out;
}

bool journalOnly()
{
    // The journal is SQLite whatever the archive's database: its own cases
    // run once, with the SQLite runs.
    return !TestSupport::onServer();
}

} // namespace

class TestEventJournal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip()
    {
        if (!journalOnly())
            QSKIP("the journal's own cases run with SQLite");
        QTemporaryDir dir;
        const QString path = EventJournal::pathIn(dir.path()); // LOG/ is made
        const QStringList connectionsBefore = QSqlDatabase::connectionNames();
        QList<JournalEntry> in;
        in << entry(7, AcsDemo::StaffHolder, QDateTime(QDate(2024, 3, 30), QTime(23, 59, 59, 7)), 1, kFrame);
        in << entry(8, AcsDemo::GuestTable1, QDateTime(QDate::currentDate(), QTime(0, 0)),
                    2); // no valid time in the message
        in << entry(129, 0, QDateTime(), 3);
        in[2].event.text = QStringLiteral("Дверь \"склада\" открыта; O'Hara 100%");
        in[2].door = {131, QString(64, u'Ж')};
        in[1].hasVideo = true; // a frame was asked for but none came

        QList<qint64> added;
        {
            EventJournal journal;
            QString error;
            QVERIFY2(journal.open(path, &error), qPrintable(error));
            QVERIFY(journal.isOpen());
            QCOMPARE(journal.path(), path);
            QCOMPARE(path, dir.filePath(QStringLiteral("LOG/journal.db")));
            QVERIFY(!QSqlDatabase::connectionNames().contains(TDMTalmo::ConnectionName));
            for (const JournalEntry &e : in) {
                const qint64 id = journal.add(e, &error);
                QVERIFY2(id > 0, qPrintable(error));
                added << id;
            }
            QVERIFY(added[0] < added[1] && added[1] < added[2]);
            QList<JournalEntry> out = journal.waiting(&error);
            QCOMPARE(ids(out), added);
            for (int i = 0; i < in.size(); ++i) {
                QVERIFY2(sameEntry(out[i], in[i]), qPrintable(QString::number(i)));
                QCOMPARE(out[i].state, JournalEntry::Waiting);
            }
            QCOMPARE(out[0].event.time.toString(Qt::ISODateWithMs), QStringLiteral("2024-03-30T23:59:59.007"));
            QVERIFY(!out[2].event.time.isValid());

            // A committed entry is there for another connection at once.
            {
                EventJournal other;
                QVERIFY2(other.open(path, &error), qPrintable(error));
                QCOMPARE(ids(other.waiting()), added);
            }
            QVERIFY(journal.isOpen());

            QVERIFY(journal.markWriting(added[1], &error));
            QVERIFY(journal.markRefused(added[0], QStringLiteral("отказ: CHECK"), &error));
            out = journal.waiting(&error);
            QCOMPARE(ids(out), (QList<qint64>{added[1], added[2]}));
            QCOMPARE(out[0].state, JournalEntry::Writing);
            const QList<JournalEntry> refused = journal.refused(&error);
            QCOMPARE(ids(refused), QList<qint64>{added[0]});
            QCOMPARE(refused[0].state, JournalEntry::Refused);
            QCOMPARE(refused[0].refusal, QStringLiteral("отказ: CHECK"));
            QVERIFY(sameEntry(refused[0], in[0]));

            // An entry that is not there is no success.
            error.clear();
            QVERIFY(!journal.remove(added[2] + 100, &error));
            QVERIFY(!error.isEmpty());
            QVERIFY(!journal.markWriting(added[2] + 100));
        }
        // Closed: its connection is gone; reopened, everything is as it was.
        QCOMPARE(QSqlDatabase::connectionNames(), connectionsBefore);
        EventJournal journal;
        QString error;
        QVERIFY2(journal.open(path, &error), qPrintable(error));
        QList<JournalEntry> out = journal.waiting(&error);
        QCOMPARE(ids(out), (QList<qint64>{added[1], added[2]}));
        QCOMPARE(out[0].state, JournalEntry::Writing);
        QVERIFY(sameEntry(out[1], in[2]));
        QCOMPARE(journal.refused().size(), 1);
        QVERIFY(journal.remove(added[1], &error));
        // Arrival order goes on after the highest id ever given.
        QVERIFY(journal.remove(added[2], &error));
        QVERIFY(journal.add(in[0]) > added[2]);
        journal.close();
        QVERIFY(!journal.isOpen());
        QCOMPARE(journal.add(in[0], &error), 0);
        QVERIFY(!error.isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder not creatable") << QStringLiteral("folder");
        QTest::newRow("path is a folder") << QStringLiteral("dir");
        QTest::newRow("file is no database") << QStringLiteral("garbage");
        QTest::newRow("read-only file") << QStringLiteral("readonly");
        QTest::newRow("table gone after opening") << QStringLiteral("dropped");
    }
    void failures()
    {
        if (!journalOnly())
            QSKIP("the journal's own cases run with SQLite");
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("journal.db"));
        // Declared after dir and therefore destroyed before it, also when a check fails half-way:
        // the file is writable again by the time the folder is deleted.
        std::unique_ptr<ReadOnlyFile> readOnly;
        const QStringList connectionsBefore = QSqlDatabase::connectionNames();
        if (kind == QLatin1String("folder")) {
            // A file stands where the folder should be.
            QFile blocker(dir.filePath(QStringLiteral("LOG")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            path = dir.filePath(QStringLiteral("LOG/sub/journal.db"));
        } else if (kind == QLatin1String("dir")) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("journal.db")));
        } else if (kind == QLatin1String("garbage")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // SQLite looks at the content only when the first statement runs, so opening the
            // connection alone would succeed on this file. The journal's open() has to touch the
            // database to notice.
            f.write(QByteArray(8192, 'x'));
        } else if (kind == QLatin1String("readonly")) {
            {
                // Makes a proper journal with one entry first, so that the missing write access is
                // the only reason for the later failure. The block closes it before the file is
                // protected.
                EventJournal journal;
                QVERIFY(journal.open(path));
                QVERIFY(journal.add(entry(7, 1, QDateTime::currentDateTime())) > 0);
            }
            readOnly = std::make_unique<ReadOnlyFile>(path);
            if (!readOnly->readOnly())
                QSKIP("no way to make a file read-only for this process");
        }

        EventJournal journal;
        QString error;
        if (kind == QLatin1String("dropped")) {
            QVERIFY(journal.open(path, &error));
            {
                // The handle lives in an inner block because removeDatabase() must not be called
                // while a QSqlDatabase for that connection still exists.
                QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("dropper"));
                other.setDatabaseName(path);
                QVERIFY(other.open());
                QVERIFY(QSqlQuery(other).exec(QStringLiteral("drop table EVENT_JOURNAL")));
                other.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("dropper"));
            // The journal does not know yet that its table is gone, so here the failure has to
            // come out of each single call instead of open().
            QVERIFY(journal.isOpen());
        } else {
            QVERIFY(!journal.open(path, &error));
            QVERIFY2(!error.isEmpty(), qPrintable(kind));
            QVERIFY(!journal.isOpen());
            // A failed open has to remove the connection name it registered, or repeated tries
            // would leave them behind.
            QCOMPARE(QSqlDatabase::connectionNames(), connectionsBefore);
        }
        // Nothing works, everything answers with a text.
        error.clear();
        // The text is cleared before a call whose message is checked, so that one left by the call
        // before cannot satisfy the check.
        QCOMPARE(journal.add(entry(7, 1, QDateTime::currentDateTime()), &error), 0);
        QVERIFY2(!error.isEmpty(), qPrintable(kind));
        error.clear();
        QVERIFY(journal.waiting(&error).isEmpty());
        QVERIFY(!error.isEmpty());
        error.clear();
        QVERIFY(journal.refused(&error).isEmpty());
        QVERIFY(!error.isEmpty());
        QVERIFY(!journal.markWriting(1, &error));
        QVERIFY(!journal.markRefused(1, QStringLiteral("x"), &error));
        QVERIFY(!journal.remove(1, &error));
        if (kind == QLatin1String("readonly")) {
            // Taken off again, the same file opens with its entry.
            readOnly.reset();
            // The same object whose open() failed above is used again, so a failure must not leave
            // it in a state that blocks a second try.
            QVERIFY2(journal.open(path, &error), qPrintable(error));
            QCOMPARE(journal.waiting().size(), 1);
        }
    }

    void replayInArrivalOrder()
    {
        Site site;
        QVERIFY(site.setUp());
        // Arrival order is not time order: the journal's order counts.
        const QList<JournalEntry> in{
            entry(7, AcsDemo::StaffHolder, minutesAgo(10), 1, kFrame),
            entry(8, AcsDemo::GuestNoPurpose, minutesAgo(12), 2),
            entry(11, AcsDemo::StaffHolder, minutesAgo(11), 1),
            entry(129, 0, minutesAgo(9), 3),
        };
        for (const JournalEntry &e : in)
            QVERIFY(site.add(e) > 0);
        // The holder's name changes after the event was journaled: the
        // look-up is done when the entry is archived.
        QVERIFY(
            site.db->exec(QStringLiteral("update CLITAB set F_NAME='Новикова' where N=%1").arg(AcsDemo::StaffHolder)));
        QCOMPARE(site.rows(), 0);

        const JournalReplay::Outcome out = JournalReplay::run(*site.dm, site.journal);
        QCOMPARE(out.written, 4);
        QCOMPARE(out.present, 0);
        QCOMPARE(out.refused, 0);
        QVERIFY(!out.unreachable);
        QVERIFY(out.journalError.isEmpty());
        QVERIFY(site.journal.waiting().isEmpty());
        QVERIFY(site.journal.refused().isEmpty());

        const QList<ArcRow> rows = archive(site);
        QCOMPARE(rows.size(), 4);
        const AcsDemo::Holder *staff = AcsDemo::holder(AcsDemo::StaffHolder);
        const AcsDemo::Holder *guest = AcsDemo::holder(AcsDemo::GuestNoPurpose);
        const QList<QString> fio{QStringLiteral("Новикова ") + staff->firstName + u' ' + staff->patronymic,
                                 guest->fio(), QString(), QString()};
        const QList<int> clin{AcsDemo::StaffHolder, AcsDemo::GuestNoPurpose, AcsDemo::StaffHolder, 0};
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i].code, in[i].event.code);
            QCOMPARE(rows[i].dt.toString(Qt::ISODate), in[i].event.time.toString(Qt::ISODate));
            QCOMPARE(rows[i].fio.trimmed(), fio[i].trimmed());
            QCOMPARE(rows[i].clin, clin[i]);
            QCOMPARE(rows[i].pc, QStringLiteral("WS-JOURNAL"));
            if (i > 0)
                QVERIFY(rows[i].n > rows[i - 1].n);
        }
        // The stop frame as TP 0 of its row; the guest's photo, looked up now, as TP 1.
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from TALMO_ARC_BLOB")).toInt(), 2);
        QSqlQuery q(site.db->connection());
        QVERIFY(q.exec(QStringLiteral("select ArcImg from TALMO_ARC_BLOB where TP=0 and N=%1").arg(rows[0].n)));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toByteArray(), kFrame);
        QCOMPARE(
            site.db->scalar(QStringLiteral("select count(*) from TALMO_ARC_BLOB where TP=1 and N=%1").arg(rows[1].n))
                .toInt(),
            1);
        QVERIFY2(site.log().contains(QStringLiteral(" журнал событий: в архив записано событий: 4")),
                 qPrintable(site.log()));

        // Nothing is left to do: a second run writes nothing and says nothing.
        const JournalReplay::Outcome again = JournalReplay::run(*site.dm, site.journal);
        QCOMPARE(again.written + again.present + again.refused, 0);
        QCOMPARE(site.rows(), 4);
        QCOMPARE(site.log().count(QStringLiteral(" журнал событий:")), 1);
    }

    void writingEntriesExactlyOnce()
    {
        // Entries left in Writing by a program that ended: the one whose row
        // was committed is only removed, the one whose row is missing is
        // written; codes that write no row are removed.
        Site site;
        QVERIFY(site.setUp());
        const QDateTime withMs = minutesAgo(5).addMSecs(250);
        const JournalEntry done = entry(7, AcsDemo::StaffHolder, withMs, 1, kFrame);
        const JournalEntry notDone = entry(8, AcsDemo::StaffHolder, withMs, 2);
        // Another workstation archived the same event of the same holder at
        // the same time: not this one's row.
        const JournalEntry elsewhere = entry(7, AcsDemo::OutsideHolder, minutesAgo(4), 1);
        const qint64 doneId = site.add(done);
        const qint64 notDoneId = site.add(notDone);
        const qint64 closedId = site.add(entry(22, 0, minutesAgo(4), 3));
        const qint64 clearId = site.add(entry(128, 0, minutesAgo(4), 3));
        const qint64 elsewhereId = site.add(elsewhere);
        for (const qint64 id : {doneId, notDoneId, closedId, clearId, elsewhereId})
            QVERIFY(id > 0 && site.journal.markWriting(id));

        PanelEvent e;
        e.currEvnt = done.event.code;
        e.currTime = done.event.time;
        e.CLIN = done.event.holder;
        QVERIFY(EventArchive::write(*site.dm, e, done.door) > 0);
        e.currTime = elsewhere.event.time;
        e.CLIN = elsewhere.event.holder;
        site.state.hostName = QStringLiteral("WS-OTHER");
        QVERIFY(EventArchive::write(*site.dm, e, elsewhere.door) > 0);
        site.state.hostName = QStringLiteral("WS-JOURNAL");
        QCOMPARE(site.rows(), 2);

        const JournalReplay::Outcome out = JournalReplay::run(*site.dm, site.journal);
        QCOMPARE(out.present, 1);
        QCOMPARE(out.written, 2);
        QCOMPARE(out.refused, 0);
        QVERIFY(!out.unreachable);
        QVERIFY(site.journal.waiting().isEmpty());
        QCOMPARE(site.rows(), 4);
        QCOMPARE(site.db
                     ->scalar(QStringLiteral("select count(*) from TALMO_EVENT_ARC where EV_N=7 and CLIN=%1")
                                  .arg(AcsDemo::StaffHolder))
                     .toInt(),
                 1);
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from TALMO_EVENT_ARC where EV_N=8")).toInt(), 1);
        QCOMPARE(site.db
                     ->scalar(QStringLiteral("select count(*) from TALMO_EVENT_ARC where FPCNAME='WS-JOURNAL' "
                                             "and CLIN=%1")
                                  .arg(AcsDemo::OutsideHolder))
                     .toInt(),
                 1);
        QCOMPARE(
            site.db->scalar(QStringLiteral("select count(*) from TALMO_EVENT_ARC where EV_N in (22, 128)")).toInt(), 0);
        QVERIFY(site.log().contains(QStringLiteral(" журнал событий: в архив записано событий: 2")));
    }

    void keyedEntriesExactlyOnce()
    {
        // Entries whose key was drawn before their write: the row that was
        // committed although its answer was lost is only removed, the row
        // never written is written under that key. Two passes of one holder
        // at one door in one second are two rows; an entry without a key
        // gets one, kept in the journal before its row.
        Site site;
        QVERIFY(site.setUp());
        const QDateTime second = minutesAgo(5);
        JournalEntry committed = entry(7, AcsDemo::StaffHolder, second, 1, kFrame);
        JournalEntry twin = entry(7, AcsDemo::StaffHolder, second, 1);
        JournalEntry lost = entry(8, AcsDemo::OutsideHolder, minutesAgo(4), 2, kFrame);
        const qint32 firstKey = site.dm->GetGenID(QStringLiteral("TALMO_GEN_EVARC"));
        const qint32 lostKey = site.dm->GetGenID(QStringLiteral("TALMO_GEN_EVARC"));
        committed.archiveKey = firstKey;
        lost.archiveKey = lostKey;
        const qint64 committedId = site.add(committed);
        const qint64 twinId = site.add(twin);
        const qint64 lostId = site.add(lost);
        QVERIFY(committedId > 0 && twinId > 0 && lostId > 0);

        PanelEvent e;
        e.currEvnt = committed.event.code;
        e.currTime = committed.event.time;
        e.CLIN = committed.event.holder;
        e.HasVideo = true;
        e.currJP = kFrame;
        QCOMPARE(EventArchive::write(*site.dm, e, committed.door, nullptr, firstKey), firstKey);
        QCOMPARE(site.rows(), 1);

        const JournalReplay::Outcome out = JournalReplay::run(*site.dm, site.journal);
        QCOMPARE(out.present, 1);
        QCOMPARE(out.written, 2);
        QVERIFY(site.journal.waiting().isEmpty());
        const QList<ArcRow> rows = archive(site);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].n, firstKey);
        QCOMPARE(rows[1].n, lostKey);
        QCOMPARE(rows[1].code, 8);
        QVERIFY(rows[2].n > lostKey); // the twin's own key, drawn now
        QCOMPARE(rows[2].clin, AcsDemo::StaffHolder);
        QCOMPARE(rows[2].dt, second);
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from TALMO_ARC_BLOB where TP = 0")).toInt(), 2);

        // Replayed again (a removal lost with a crash of the system): found
        // by the keys, nothing doubled.
        for (JournalEntry again : {committed, lost}) {
            again.state = JournalEntry::Waiting;
            QVERIFY(site.add(again) > 0);
        }
        const JournalReplay::Outcome twice = JournalReplay::run(*site.dm, site.journal);
        QCOMPARE(twice.present, 2);
        QCOMPARE(twice.written, 0);
        QCOMPARE(site.rows(), 3);
    }

    void keysAfterACounterThatLostItsDraws()
    {
        // A standby promoted before the old primary's last draws reached it:
        // its counter hands out again keys that entries still keep. One of
        // them is taken meanwhile by another workstation's row: that entry
        // gets a new key; the other is written under its own, and the
        // counter is moved past it. Keys stay unique, each pass is there
        // once, the other workstation's row untouched.
        Site site;
        QVERIFY(site.setUp());
        JournalEntry taken = entry(7, AcsDemo::StaffHolder, minutesAgo(5), 1);
        JournalEntry free = entry(8, AcsDemo::OutsideHolder, minutesAgo(4), 2);
        taken.archiveKey = site.dm->GetGenID(QStringLiteral("TALMO_GEN_EVARC"));
        // A key drawn for a pass archived before: the new key of `taken`.
        const qint32 between = site.dm->GetGenID(QStringLiteral("TALMO_GEN_EVARC"));
        free.archiveKey = site.dm->GetGenID(QStringLiteral("TALMO_GEN_EVARC"));
        QVERIFY(site.add(taken) > 0 && site.add(free) > 0);
        QVERIFY(site.db->exec(
            QStringLiteral("update GENIDTAB set VINT = %1 where CODE = 'TALMO_GEN_EVARC'").arg(taken.archiveKey)));
        PanelEvent other;
        other.currEvnt = 7;
        other.currTime = minutesAgo(3);
        other.CLIN = AcsDemo::StaffNoPhoto;
        site.state.hostName = QStringLiteral("WS-OTHER");
        QCOMPARE(EventArchive::write(*site.dm, other, taken.door), taken.archiveKey);
        site.state.hostName = QStringLiteral("WS-JOURNAL");

        const JournalReplay::Outcome out = JournalReplay::run(*site.dm, site.journal);
        QCOMPARE(out.written, 2);
        QCOMPARE(out.present, 0);
        QCOMPARE(out.refused, 0);
        QVERIFY(site.journal.waiting().isEmpty());
        QCOMPARE(site.rows(), 3);
        QCOMPARE(site.db->scalar(QStringLiteral("select count(distinct N) from TALMO_EVENT_ARC")).toInt(), 3);
        QCOMPARE(
            site.db->scalar(QStringLiteral("select FPCNAME from TALMO_EVENT_ARC where N = %1").arg(taken.archiveKey))
                .toString()
                .trimmed(),
            QStringLiteral("WS-OTHER"));
        for (const JournalEntry &e : {taken, free}) {
            QCOMPARE(site.db
                         ->scalar(QStringLiteral("select count(*) from TALMO_EVENT_ARC where FPCNAME = 'WS-JOURNAL' "
                                                 "and CLIN = %1 and EV_N = %2")
                                      .arg(e.event.holder)
                                      .arg(e.event.code))
                         .toInt(),
                     1);
        }
        QCOMPARE(site.log().count(QStringLiteral("уже занят другим событием")), 1);
        QCOMPARE(site.db->scalar(QStringLiteral("select CLIN from TALMO_EVENT_ARC where N = %1").arg(between)).toInt(),
                 taken.event.holder);
        QCOMPARE(site.db->scalar(QStringLiteral("select CLIN from TALMO_EVENT_ARC where N = %1").arg(free.archiveKey))
                     .toInt(),
                 free.event.holder);
        // The next key is past every row.
        const int maxKey = site.db->scalar(QStringLiteral("select max(N) from TALMO_EVENT_ARC")).toInt();
        QVERIFY(site.dm->GetGenID(QStringLiteral("TALMO_GEN_EVARC")) > maxKey);
    }

    void keyKeptBeforeTheRow()
    {
        // The key is in the journal before the row is written, and no row is
        // written when the journal cannot keep it.
        Site site;
        QVERIFY(site.setUp());
        const qint64 id = site.add(entry(7, AcsDemo::StaffHolder, minutesAgo(3)));
        QVERIFY(id > 0);
        JournalEntry kept = site.journal.waiting().value(0);
        PanelEvent e;
        e.currEvnt = 7;
        e.currTime = kept.event.time;
        e.CLIN = kept.event.holder;
        QString failure, journalError;
        const qint32 key = JournalReplay::writeEntry(*site.dm, site.journal, kept, e, &failure, &journalError);
        QVERIFY2(key > 0, qPrintable(failure + journalError));
        QCOMPARE(kept.archiveKey, key);
        QCOMPARE(site.journal.waiting().value(0).archiveKey, key);
        QCOMPARE(site.rows(), 1);

        JournalEntry unkept = entry(8, AcsDemo::StaffHolder, minutesAgo(2));
        unkept.id = id + 1000; // no such entry: the key cannot be kept
        e.currEvnt = 8;
        QCOMPARE(JournalReplay::writeEntry(*site.dm, site.journal, unkept, e, &failure, &journalError), 0);
        QVERIFY(!journalError.isEmpty());
        QCOMPARE(site.rows(), 1);
    }

    void liveEntriesWaitAfterTheEnd()
    {
        // What a run held when it was killed (a frame awaited, a write under
        // way) waits at the next opening; a journal of an earlier version
        // gets its key column and keeps its entries.
        if (!journalOnly())
            QSKIP("the journal's own cases run with SQLite");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.db"));
        {
            EventJournal journal;
            QVERIFY(journal.open(path));
            JournalEntry live = entry(7, AcsDemo::StaffHolder, minutesAgo(1));
            live.state = JournalEntry::Live;
            const qint64 id = journal.add(live);
            QVERIFY(id > 0);
            QVERIFY(journal.waiting().isEmpty());
            QCOMPARE(journal.pendingCount(), 1);
            QVERIFY(journal.joinFrame(id, kFrame));
            QVERIFY(journal.setKey(id, 4711));
        }
        EventJournal journal;
        QVERIFY(journal.open(path));
        const QList<JournalEntry> waiting = journal.waiting();
        QCOMPARE(waiting.size(), 1);
        QCOMPARE(waiting[0].state, JournalEntry::Waiting);
        QCOMPARE(waiting[0].stopFrame, kFrame);
        QVERIFY(waiting[0].hasVideo);
        QCOMPARE(waiting[0].archiveKey, 4711);
        journal.close();

        // A journal file as an earlier version made it: no key column.
        const QString old = dir.filePath(QStringLiteral("old.db"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old-journal"));
            db.setDatabaseName(old);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral(
                "create table EVENT_JOURNAL (ID integer primary key autoincrement, CATEGORY integer not null, "
                "CODE integer not null, DOOR integer not null, HOLDER integer not null, TEXT text, EVENT_TIME text, "
                "DOOR_SNSN integer not null, DOOR_NAME text, HAS_VIDEO integer not null, STOP_FRAME blob, "
                "STATE integer not null default 0, REFUSAL text, ADDED_AT text not null)")));
            QVERIFY(q.exec(QStringLiteral("insert into EVENT_JOURNAL (CATEGORY, CODE, DOOR, HOLDER, TEXT, EVENT_TIME, "
                                          "DOOR_SNSN, DOOR_NAME, HAS_VIDEO, STATE, ADDED_AT) values (1, 7, 5, 1001, "
                                          "'Проход', '2026-12-01 10:00:00.000', 111, 'Бухгалтерия', 0, 1, '')")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("old-journal"));
        QString error;
        QVERIFY2(journal.open(old, &error), qPrintable(error));
        const QList<JournalEntry> kept = journal.waiting();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept[0].state, JournalEntry::Writing);
        QCOMPARE(kept[0].archiveKey, 0);
        QCOMPARE(kept[0].event.holder, 1001);
        QVERIFY(journal.setKey(kept[0].id, 12));
    }

    void addedFromTwoThreads()
    {
        // The link's thread adds while the window thread completes.
        if (!journalOnly())
            QSKIP("the journal's own cases run with SQLite");
        QTemporaryDir dir;
        EventJournal journal;
        QVERIFY(journal.open(dir.filePath(QStringLiteral("journal.db"))));
        const int each = 300;
        QList<qint64> ids;
        QThread *adder = QThread::create([&] {
            for (int i = 0; i < each; ++i)
                journal.add(entry(7, i, minutesAgo(1), 1, kFrame));
        });
        adder->start();
        for (int i = 0; i < each; ++i) {
            const qint64 id = journal.add(entry(8, i, minutesAgo(1), 2));
            QVERIFY(id > 0);
            QVERIFY(journal.remove(id, nullptr, i % 2 == 0));
        }
        QVERIFY(adder->wait(60000));
        delete adder;
        const QList<JournalEntry> left = journal.waiting();
        QCOMPARE(left.size(), each);
        for (const JournalEntry &e : left)
            QCOMPARE(e.event.code, 7);
    }

    void intakeDecides_data()
    {
        QTest::addColumn<QString>("state"); // what differs from a linked, watching workstation
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("door");
        QTest::addColumn<int>("minutesOff"); // event time against the server time
        QTest::addColumn<int>("category");   // 0: no entry
        QTest::newRow("entrance pass") << QString() << 7 << 111 << 0 << 1;
        QTest::newRow("exit pass") << QString() << 8 << 111 << 0 << 2;
        QTest::newRow("29 minutes 59 away") << QString() << 7 << 111 << -29 << 1;
        QTest::newRow("30 minutes away") << QString() << 7 << 111 << 30 << 0;
        QTest::newRow("not watched") << QString() << 9 << 111 << 0 << 0;
        QTest::newRow("code 0") << QString() << 0 << 111 << 0 << 0;
        QTest::newRow("door not watched") << QString() << 7 << 999 << 0 << 0;
        QTest::newRow("exit of an entrance-only door") << QString() << 8 << 112 << 0 << 0;
        QTest::newRow("door held open") << QString() << 129 << 112 << 0 << 3;
        QTest::newRow("door closed: no row") << QString() << 22 << 112 << 0 << 0;
        QTest::newRow("panel cleared: no row") << QString() << 128 << 111 << 0 << 0;
        QTest::newRow("settings open") << QStringLiteral("settings") << 7 << 111 << 0 << 0;
        QTest::newRow("link lost") << QStringLiteral("link") << 7 << 111 << 0 << 0;
        QTest::newRow("database lost: kept") << QStringLiteral("sql") << 7 << 111 << 0 << 1;
        QTest::newRow("no server time yet") << QStringLiteral("notime") << 7 << 111 << 300 << 1;
    }
    void intakeDecides()
    {
        if (!journalOnly())
            QSKIP("the journal's own cases run with SQLite");
        QFETCH(QString, state);
        QFETCH(int, code);
        QFETCH(int, door);
        QFETCH(int, minutesOff);
        QFETCH(int, category);
        QTemporaryDir dir;
        EventJournal journal;
        QVERIFY(journal.open(dir.filePath(QStringLiteral("journal.db"))));
        EventIntake intake(journal);

        RuntimeState s;
        s.connState = RuntimeState::Connected;
        const QList<int> watched{7, 8, 129, 22, 128};
        for (const int c : watched) {
            WatchedEvent &w = s.watchedEvents[s.watchedCount++];
            w.code = c;
            w.entrance = c == 7;
            w.exit = c == 8;
        }
        // Door 111 both ways in one panel, door 112 entrance only.
        s.doorControls[0] = {111, 1, 0, 1, 0, 0, 0, 0, 0, 0};
        s.doorControls[1] = {111, 1, 0, 2, 0, 0, 0, 0, 0, 0};
        s.doorControls[2] = {112, 2, 1, 1, 0, 0, 0, 0, 0, 0};
        s.doorControlCount = 3;
        const QList<EventArchive::DoorInfo> doors{kAccounts, {112, QStringLiteral("Склад")}};
        const QDateTime server = QDateTime::currentDateTime().addSecs(-3600);
        s.serverTime = server;
        if (state == QLatin1String("settings"))
            s.settingsOpen = true;
        else if (state == QLatin1String("link"))
            s.connState = RuntimeState::LinkLost;
        else if (state == QLatin1String("sql"))
            s.connState = RuntimeState::SqlLost;
        else if (state == QLatin1String("notime"))
            s.serverTime = QDateTime();
        intake.sync(s, doors);

        IncomingEvent ev;
        ev.code = code;
        ev.door = door;
        ev.holder = AcsDemo::StaffHolder;
        ev.text = QStringLiteral("Проход");
        ev.time = server.addSecs(minutesOff * 60 + (minutesOff < 0 ? -59 : 0));
        const EventIntake::Decision d = intake.decide(ev);
        QCOMPARE(d.category, category);
        const qint64 id = intake.take(ev);
        QCOMPARE(id > 0, category > 0);
        intake.waitFlushed(); // on the disk, not only handed to the system
        QCOMPARE(journal.pendingCount(), category > 0 ? 1 : 0);
        if (category > 0) {
            QCOMPARE(d.door, door == 111 ? kAccounts : doors[1]);
            QVERIFY(journal.waiting().isEmpty()); // live: no replay takes it
        }
    }

    void refusedEntryStaysAndIsNotRetried()
    {
        Site site;
        QVERIFY(site.setUp());
        // The database refuses the rows of one holder, and only those.
        QVERIFY(site.execFor(
            {QStringLiteral("create trigger refuse_rows before insert on TALMO_EVENT_ARC when new.CLIN = %1 "
                            "begin select raise(abort, 'rows of this holder refused'); end")
                 .arg(AcsDemo::OutsideHolder)},
            {QStringLiteral("create function refuse_rows() returns trigger language plpgsql as $$ begin "
                            "if new.CLIN = %1 then raise exception 'rows of this holder refused'; end if; "
                            "return new; end $$")
                 .arg(AcsDemo::OutsideHolder),
             QStringLiteral("create trigger refuse_rows before insert on TALMO_EVENT_ARC "
                            "for each row execute function refuse_rows()")}));
        const QDateTime refusedAt = minutesAgo(8);
        QVERIFY(site.add(entry(7, AcsDemo::StaffHolder, minutesAgo(9))) > 0);
        const qint64 refusedId = site.add(entry(7, AcsDemo::OutsideHolder, refusedAt, 1, kFrame));
        QVERIFY(refusedId > 0);
        QVERIFY(site.add(entry(8, AcsDemo::StaffNoPhoto, minutesAgo(7))) > 0);

        JournalReplay::Outcome out = JournalReplay::run(*site.dm, site.journal);
        QCOMPARE(out.written, 2);
        QCOMPARE(out.refused, 1);
        QVERIFY(!out.unreachable);
        QVERIFY(site.journal.waiting().isEmpty());
        QList<JournalEntry> refused = site.journal.refused();
        QCOMPARE(ids(refused), QList<qint64>{refusedId});
        QVERIFY2(refused[0].refusal.contains(QStringLiteral("rows of this holder refused")),
                 qPrintable(refused[0].refusal));
        QCOMPARE(refused[0].stopFrame, kFrame);
        const QString log = site.log();
        const QString line =
            QStringLiteral(" журнал событий: событие %1 EV=7 SNSN=111 CLIN=%2 не принято базой данных: ")
                .arg(refusedAt.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")))
                .arg(AcsDemo::OutsideHolder);
        QVERIFY2(log.contains(line), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("rows of this holder refused")));
        QCOMPARE(site.rows(), 2);

        // Even a database that would take it now is not given the refused
        // entry again; later entries are written.
        QVERIFY(site.execFor({QStringLiteral("drop trigger refuse_rows")},
                             {QStringLiteral("drop trigger refuse_rows on TALMO_EVENT_ARC")}));
        QVERIFY(site.add(entry(7, AcsDemo::StaffHolder, minutesAgo(6))) > 0);
        out = JournalReplay::run(*site.dm, site.journal);
        QCOMPARE(out.written, 1);
        QCOMPARE(out.refused, 0);
        QCOMPARE(site.rows(), 3);
        QCOMPARE(
            site.db
                ->scalar(
                    QStringLiteral("select count(*) from TALMO_EVENT_ARC where CLIN=%1").arg(AcsDemo::OutsideHolder))
                .toInt(),
            0);
        QCOMPARE(ids(site.journal.refused()), QList<qint64>{refusedId});
        QCOMPARE(site.log().count(QStringLiteral("не принято базой данных")), 1);
    }

    void unreachableStops_data()
    {
        QTest::addColumn<bool>("serverSide");
        QTest::newRow("connection closed") << false;
        QTest::newRow("server ended the session") << true;
    }
    void unreachableStops()
    {
        QFETCH(bool, serverSide);
        if (serverSide && !TestSupport::onServer())
            QSKIP("SQLite has no server");
        Site site;
        QVERIFY(site.setUp());
        // 11 looks nothing up: the write itself meets the lost database.
        const qint64 first = site.add(entry(11, AcsDemo::StaffHolder, minutesAgo(3)));
        const qint64 second = site.add(entry(7, AcsDemo::StaffHolder, minutesAgo(2), 1, kFrame));
        QVERIFY(first > 0 && second > 0);
        if (serverSide) {
            const auto pid = site.dm->firstRow(QStringLiteral("select pg_backend_pid()"));
            QVERIFY(pid);
            QString error;
            QVERIFY2(TestSupport::adminExec(
                         QStringLiteral("select pg_terminate_backend(%1, 10000)").arg(pid->value(0).toInt()), &error),
                     qPrintable(error));
        } else {
            site.dm->ADOVerkas().close();
        }

        JournalReplay::Outcome out = JournalReplay::run(*site.dm, site.journal);
        QVERIFY(out.unreachable);
        QCOMPARE(out.written + out.present + out.refused, 0);
        QList<JournalEntry> waiting = site.journal.waiting();
        QCOMPARE(ids(waiting), (QList<qint64>{first, second}));
        QVERIFY(site.journal.refused().isEmpty());
        QVERIFY(!site.log().contains(QStringLiteral("не принято базой данных")));

        // The database answers again: both are archived, once, in order.
        QVERIFY(site.reconnect());
        out = JournalReplay::run(*site.dm, site.journal);
        QVERIFY(!out.unreachable);
        QCOMPARE(out.written, 2);
        QVERIFY(site.journal.waiting().isEmpty());
        const QList<ArcRow> rows = archive(site);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].code, 11);
        QCOMPARE(rows[1].code, 7);
    }

    void closedJournalIsNamed()
    {
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.add(entry(7, AcsDemo::StaffHolder, minutesAgo(1))) > 0);
        // The entry is in the file, but run() can no longer read it. That must come out as
        // journalError and not look like an empty journal, which also gives written 0.
        site.journal.close();
        const JournalReplay::Outcome out = JournalReplay::run(*site.dm, site.journal);
        QVERIFY(!out.journalError.isEmpty());
        QCOMPARE(out.written, 0);
        QCOMPARE(site.rows(), 0);
        // The failure is logged as the journal's own, with wording that differs from the line for
        // an event the database refused.
        QVERIFY(site.log().contains(QStringLiteral(" журнал событий: ошибка журнала: ")));
    }
};

TALMO_DB_TEST_MAIN(TestEventJournal, QGuiApplication)

#include "tst_eventjournal.moc"
