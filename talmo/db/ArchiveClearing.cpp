#include "ArchiveClearing.h"

#include "DbError.h"
#include "MData.h"
#include "common/SqlDialect.h"

#include <QTimer>

namespace {

// The rule of QClearArc, limited to the first `rows` rows it would delete.
QString batchStatement(SqlDialect::Backend backend, int rows)
{
    return QStringLiteral("delete from TALMO_EVENT_ARC where N in (")
        + SqlDialect::firstRows(backend, QStringLiteral("select N from TALMO_EVENT_ARC where DT < :pDt"), rows)
        + u')';
}

} // namespace

ArchiveClearing::ArchiveClearing(TDMTalmo &dm, QObject *parent)
    : QObject(parent)
    , m_dm(dm)
    , m_next(new QTimer(this))
{
    // Zero: the next batch as soon as the events and paints waiting are done.
    m_next->setSingleShot(true);
    m_next->setInterval(0);
    connect(m_next, &QTimer::timeout, this, &ArchiveClearing::nextBatch);
}

ArchiveClearing::~ArchiveClearing() = default;

std::optional<QDateTime> ArchiveClearing::cutOff(TDMTalmo &dm, std::optional<int> days)
{
    if (!days || *days < 1)
        return std::nullopt;
    const QDateTime now = dm.ServerTime();
    if (!now.isValid())
        return std::nullopt;
    return now.addDays(-*days);
}

int ArchiveClearing::deleteBatch(TDMTalmo &dm, const QDateTime &before, int rows)
{
    return dm.exec(batchStatement(dm.backend(), rows), {{QStringLiteral("pDt"), before}});
}

bool ArchiveClearing::start(std::optional<int> days)
{
    if (running())
        return true;
    const std::optional<QDateTime> before = cutOff(m_dm, days);
    if (!before)
        return false;
    m_cutOff = *before;
    m_deleted = 0;
    try {
        if (step())
            m_next->start();
    } catch (const DbError &) {
        m_cutOff = QDateTime();
        throw;
    }
    return true;
}

void ArchiveClearing::stop()
{
    m_next->stop();
    m_cutOff = QDateTime();
}

bool ArchiveClearing::step()
{
    const int n = deleteBatch(m_dm, m_cutOff, m_batchRows);
    m_deleted += qMax(0, n);
    // A short batch was the last one; rows dated later were never in reach.
    if (n >= m_batchRows)
        return true;
    m_cutOff = QDateTime();
    Q_EMIT finished(m_deleted);
    return false;
}

void ArchiveClearing::nextBatch()
{
    if (!running())
        return;
    try {
        if (step())
            m_next->start();
    } catch (const DbError &e) {
        m_cutOff = QDateTime();
        Q_EMIT failed(e.text());
    }
}
