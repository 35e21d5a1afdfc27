#pragma once

#include <QDateTime>
#include <QObject>

#include <optional>

class QTimer;
class TDMTalmo;

// The archive clean-up by retention, a bounded batch at a time: the rows
// dated before the cut-off (the server time less the retention's whole days,
// fixed when the clean-up starts) and by the foreign key their pictures go at
// most `batchRows()` rows per transaction. The first batch runs in start();
// the others follow from the event loop, so that a large backlog neither
// holds the window before it is shown nor keeps events from being handled:
// each event's statements run between two batches.
class ArchiveClearing : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultBatchRows = 2000;

    explicit ArchiveClearing(TDMTalmo &dm, QObject *parent = nullptr);
    ~ArchiveClearing() override;

    // Starts a clean-up unless one is under way (then true at once, nothing
    // changes). False when nothing is to be deleted: a retention missing or
    // below 1, or no server time. A failure of the first batch raises
    // DbError and nothing goes on; a later batch's failure ends the run with
    // failed().
    bool start(std::optional<int> days);
    // Stops after the batch under way; nothing more is deleted by this run.
    void stop();
    bool running() const { return m_cutOff.isValid(); }
    // Rows deleted by the run under way or the last one.
    qint64 deleted() const { return m_deleted; }

    int batchRows() const { return m_batchRows; }
    void setBatchRows(int rows) { m_batchRows = qMax(1, rows); }

    // The moment before which rows are deleted; empty when nothing is to be
    // deleted.
    static std::optional<QDateTime> cutOff(TDMTalmo &dm, std::optional<int> days);
    // Deletes at most `rows` rows dated before `before`, in a transaction of
    // its own; answers how many.
    static int deleteBatch(TDMTalmo &dm, const QDateTime &before, int rows);

Q_SIGNALS:
    void finished(qint64 deleted);
    void failed(const QString &error);

private:
    // Runs one batch; false when the run has ended.
    bool step();
    void nextBatch();

    TDMTalmo &m_dm;
    QTimer *m_next;
    QDateTime m_cutOff; // valid while a run is under way
    qint64 m_deleted = 0;
    int m_batchRows = DefaultBatchRows;
};
