#include "ArcWorkModel.h"

#include "common/DbWatchdog.h"
#include "talmo/db/MData.h"
#include "talmo/link/EventRules.h"

#include <algorithm>
#include <utility>

namespace {

struct GridColumn
{
    const char16_t *title;
    int width; // characters
};

// In the grid's order (ArcWorkModel::Column).
const GridColumn kColumns[ArcWorkModel::ColumnCount] = {
    {u"Дата и время события", 17},
    {u"Наименование прохода", 24},
    {u"Наименование события", 22},
    {u"ФИО", 30},
    {u"Таб.№", 8},
    {u"Подразделение/ организация", 27},
    {u"Должность", 23},
    {u"Hex-код карты", 8},
    {u"ID карты", 7},
    {u"Посе- титель", 7},
    {u"Зафиксировано компьютером", 17},
};

} // namespace

ArcWorkModel::ArcWorkModel(QObject *parent)
    : QAbstractTableModel(parent)
{
    setObjectName(QStringLiteral("QWork"));
}

void ArcWorkModel::open(TDMTalmo &dm, const ArcFilter::Filter &filter, QHash<int, QString> eventNames)
{
    close();
    m_dm = &dm;
    m_filter = filter;
    m_names = std::move(eventNames);
    m_fromEnd = false;
    m_complete = false;
    m_edge.reset();
    m_currentRow = -1;
    m_open = true;
    try {
        fetchMore();
    } catch (const DbError &) {
        close();
        throw;
    }
}

void ArcWorkModel::close()
{
    if (!m_open)
        return;
    beginResetModel();
    m_open = false;
    m_known = 0;
    m_window.clear();
    m_windowStart = 0;
    m_edge.reset();
    m_currentRow = -1;
    endResetModel();
}

QList<KeyedArcRow> ArcWorkModel::read(bool backward, const std::optional<ArcKey> &after, int skip, int count) const
{
    // A slow or lost server is the watchdog's to tell.
    const DbWatchdog::Guard guard(TDMTalmo::ConnectionName);
    return readArcRows(*m_dm, m_filter, m_names, backward, after, skip, count);
}

void ArcWorkModel::placeFrom(bool fromEnd)
{
    // The rows go and come by removal and insertion, not by a reset, so
    // that the grid keeps the widths of its columns.
    QList<KeyedArcRow> rows = read(fromEnd, std::nullopt, 0, PageRows);
    if (fromEnd)
        std::reverse(rows.begin(), rows.end());
    if (m_known > 0) {
        beginRemoveRows({}, 0, m_known - 1);
        m_known = 0;
        m_window.clear();
        m_windowStart = 0;
        m_currentRow = -1;
        endRemoveRows();
    }
    m_fromEnd = fromEnd;
    m_complete = rows.size() < PageRows;
    m_edge.reset();
    if (!rows.isEmpty())
        m_edge = fromEnd ? rows.constFirst().key : rows.constLast().key;
    if (rows.isEmpty())
        return;
    beginInsertRows({}, 0, int(rows.size()) - 1);
    m_window = std::move(rows);
    m_windowStart = 0;
    m_known = int(m_window.size());
    endInsertRows();
}

void ArcWorkModel::toLast()
{
    if (m_open && !m_complete && !m_fromEnd)
        placeFrom(true);
}

void ArcWorkModel::toFirst()
{
    if (m_open && !m_complete && m_fromEnd)
        placeFrom(false);
}

bool ArcWorkModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_open && !m_complete && !m_fromEnd;
}

void ArcWorkModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    QList<KeyedArcRow> rows = read(false, m_edge, 0, PageRows);
    m_complete = rows.size() < PageRows;
    if (rows.isEmpty())
        return;
    m_edge = rows.constLast().key;
    const int first = m_known;
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    m_known += int(rows.size());
    if (m_window.isEmpty() || m_windowStart + m_window.size() == first) {
        if (m_window.isEmpty())
            m_windowStart = first;
        m_window.append(std::move(rows));
    } else {
        m_window = std::move(rows);
        m_windowStart = first;
    }
    trim(true);
    endInsertRows();
}

bool ArcWorkModel::canFetchEarlier() const
{
    return m_open && !m_complete && m_fromEnd;
}

void ArcWorkModel::fetchEarlier()
{
    if (!canFetchEarlier())
        return;
    QList<KeyedArcRow> rows = read(true, m_edge, 0, PageRows);
    m_complete = rows.size() < PageRows;
    if (rows.isEmpty())
        return;
    m_edge = rows.constLast().key;
    std::reverse(rows.begin(), rows.end());
    const int added = int(rows.size());
    beginInsertRows({}, 0, added - 1);
    m_known += added;
    if (m_currentRow >= 0)
        m_currentRow += added;
    if (m_windowStart == 0) {
        rows.append(std::move(m_window));
        m_window = std::move(rows);
    } else {
        m_windowStart += added;
        if (m_window.isEmpty()) {
            m_window = std::move(rows);
            m_windowStart = 0;
        }
    }
    trim(false);
    endInsertRows();
}

void ArcWorkModel::trim(bool keepEnd) const
{
    const qsizetype over = m_window.size() - WindowRows;
    if (over <= 0)
        return;
    if (keepEnd) {
        m_window.remove(0, over);
        m_windowStart += int(over);
    } else {
        m_window.remove(WindowRows, over);
    }
}

void ArcWorkModel::jumpTo(int row) const
{
    // Read by its distance from the end the rows are placed from; once
    // every row is placed, from the nearer end.
    const bool fromEnd = m_complete ? row >= m_known / 2 : m_fromEnd;
    const int distance = fromEnd ? m_known - 1 - row : row;
    const int skip = std::max(0, distance - PageRows / 2);
    QList<KeyedArcRow> rows = read(fromEnd, std::nullopt, skip, PageRows);
    if (fromEnd) {
        std::reverse(rows.begin(), rows.end());
        m_windowStart = m_known - skip - int(rows.size());
    } else {
        m_windowStart = skip;
    }
    m_window = std::move(rows);
}

const ArcRow *ArcWorkModel::held(int row) const
{
    if (!m_open || row < 0 || row >= m_known)
        return nullptr;
    try {
        const int end = m_windowStart + int(m_window.size());
        if (m_window.isEmpty() || row < m_windowStart - PageRows || row >= end + PageRows) {
            jumpTo(row);
        } else if (row >= end) {
            // The next page after the rows held.
            QList<KeyedArcRow> rows = read(false, m_window.constLast().key, 0, PageRows);
            m_window.append(std::move(rows));
            trim(true);
        } else if (row < m_windowStart) {
            QList<KeyedArcRow> rows = read(true, m_window.constFirst().key, 0, PageRows);
            std::reverse(rows.begin(), rows.end());
            m_windowStart -= int(rows.size());
            rows.append(std::move(m_window));
            m_window = std::move(rows);
            trim(false);
        }
    } catch (const DbError &) {
        return nullptr;
    }
    const int at = row - m_windowStart;
    return at >= 0 && at < m_window.size() ? &m_window.at(at).row : nullptr;
}

ArcRow ArcWorkModel::row(int row) const
{
    const ArcRow *r = held(row);
    return r ? *r : ArcRow();
}

void ArcWorkModel::setCurrentRow(int row)
{
    if (row == m_currentRow)
        return;
    const int before = m_currentRow;
    m_currentRow = row;
    for (int r : {before, row}) {
        if (r >= 0 && r < rowCount())
            Q_EMIT headerDataChanged(Qt::Vertical, r, r);
    }
}

int ArcWorkModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_open ? 0 : m_known;
}

int ArcWorkModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

int ArcWorkModel::displayWidth(int column)
{
    return column >= 0 && column < ColumnCount ? kColumns[column].width : 0;
}

Qt::ItemFlags ArcWorkModel::flags(const QModelIndex &item) const
{
    return item.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

QVariant ArcWorkModel::data(const QModelIndex &item, int role) const
{
    if (!item.isValid() || item.column() >= ColumnCount)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::CheckStateRole:
    case Qt::BackgroundRole:
    case Qt::ForegroundRole:
        break;
    default:
        return {};
    }
    const ArcRow *r = held(item.row());
    if (!r)
        return {};
    const int column = item.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case DT:
            return r->dt.isValid() ? r->dt.toString(QStringLiteral("dd.MM.yy hh:mm:ss")) : QString();
        case POBJ_TEXT:
            return r->pobjText;
        case EV_TEXT:
            return r->evText;
        case FIO:
            return r->fio;
        case TABN:
            return r->tabn;
        case DEP:
            return r->dep;
        case JOB:
            return r->job;
        case NUM_KD:
            return r->numKd;
        case CliN:
            return r->cliN;
        case FPCNAME:
            return r->fpcName;
        default:
            return {};
        }
    case Qt::CheckStateRole:
        if (column == Guest)
            return r->guest() ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::BackgroundRole:
        if (EventRules::isRedRow(r->evN))
            return QColor(255, 0, 0);
        return {};
    case Qt::ForegroundRole:
        if (EventRules::isRedRow(r->evN))
            return m_redText;
        return {};
    default:
        return {};
    }
}

QVariant ArcWorkModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        // The row indicator.
        if (role == Qt::DisplayRole)
            return section == m_currentRow ? QStringLiteral("►") : QString();
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        return {};
    }
    if (section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf16(kColumns[section].title);
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter | Qt::TextWordWrap);
    return {};
}
