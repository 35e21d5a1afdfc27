#include "ArcRows.h"

#include "talmo/db/EventArchive.h"
#include "talmo/db/MData.h"
#include "talmo/db/SqlTexts.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <utility>

ArcRow ArcRow::fromRecord(const QSqlRecord &record, const QHash<int, QString> &eventNames)
{
    auto text = [&](const char *name) { return record.value(QLatin1String(name)).toString(); };
    auto number = [&](const char *name) { return record.value(QLatin1String(name)).toInt(); };
    ArcRow r;
    r.n = number("N");
    r.dt = record.value(QStringLiteral("DT")).toDateTime();
    r.pobjText = text("POBJ_TEXT");
    r.evN = number("EV_N");
    r.evText = eventNames.value(r.evN);
    r.fio = text("FIO");
    r.tabn = text("TABN");
    r.dep = text("DEP");
    r.job = text("JOB");
    r.numKd = text("NUM_KD");
    r.cliN = number("CliN");
    r.snsn = number("SNSN");
    r.userId = number("USER_ID");
    r.guestTab = number("GUEST_TAB");
    r.guestRec = number("GUEST_REC");
    r.indication = text("INDICATION");
    r.fpcName = text("FPCNAME");
    return r;
}

QHash<int, QString> eventNames(TDMTalmo &dm)
{
    QHash<int, QString> names;
    QSqlQuery q = dm.open(SqlTexts::qEvents);
    while (q.next())
        names.insert(q.value(0).toInt(), q.value(1).toString());
    return names;
}

// --- ReportRows ------------------------------------------------------------

qint32 lastArchiveKey(TDMTalmo &dm)
{
    const auto row = dm.firstRow(QStringLiteral("select max(N) from TALMO_EVENT_ARC"));
    return row ? row->value(0).toInt() : 0;
}

ReportRows::ReportRows(TDMTalmo &dm, const ArcFilter::Filter &filter, QHash<int, QString> eventNames)
    : m_dm(dm)
    , m_filter(filter)
    , m_names(std::move(eventNames))
{
}

int ReportRows::count()
{
    QSqlQuery q = m_dm.open(ArcFilter::countSql(m_filter), m_filter.params);
    return q.next() ? q.value(0).toInt() : 0;
}

bool ReportRows::next(ArcRow &row)
{
    if (m_pos >= m_page.size()) {
        if (m_end)
            return false;
        readPage();
        if (m_page.isEmpty())
            return false;
    }
    row = m_page.at(m_pos++).row;
    return true;
}

void ReportRows::readPage()
{
    m_page = readArcRows(m_dm, m_filter, m_names, false, m_last, 0, PageRows);
    m_pos = 0;
    if (!m_page.isEmpty())
        m_last = m_page.constLast().key;
    if (m_page.size() < PageRows)
        m_end = true;
}

QList<KeyedArcRow> readArcRows(TDMTalmo &dm, const ArcFilter::Filter &filter, const QHash<int, QString> &eventNames,
                               bool backward, const std::optional<ArcKey> &after, int skip, int count)
{
    ArcFilter::Filter page = filter;
    if (after) {
        // Past the row in the order read (DT, then N). Distinct names: not
        // every driver binds one name at two places. The plain bound on DT
        // starts PostgreSQL's index range at the key (without it every row
        // from the period's start is read and passed over); SQLite takes its
        // range from the alternative.
        page.conditions += backward
            ? QStringLiteral(" and (DT <= :pKeyDt3) and ((DT < :pKeyDt1) or (DT = :pKeyDt2 and N < :pKeyN))")
            : QStringLiteral(" and (DT >= :pKeyDt3) and ((DT > :pKeyDt1) or (DT = :pKeyDt2 and N > :pKeyN))");
        page.params.append({QStringLiteral("pKeyDt3"), after->dt});
        page.params.append({QStringLiteral("pKeyDt1"), after->dt});
        page.params.append({QStringLiteral("pKeyDt2"), after->dt});
        page.params.append({QStringLiteral("pKeyN"), after->n});
    }
    const QString select = ArcFilter::workSql(page, backward);
    const QString sql = skip > 0 ? SqlDialect::rowsAt(dm.backend(), select, skip, count)
                                 : SqlDialect::firstRows(dm.backend(), select, count);
    QList<KeyedArcRow> rows;
    rows.reserve(count);
    QSqlQuery q = dm.open(sql, page.params);
    while (q.next()) {
        const QSqlRecord record = q.record();
        KeyedArcRow r{ArcRow::fromRecord(record, eventNames), {}};
        r.key = {record.value(QStringLiteral("DT")), r.row.n};
        rows.append(std::move(r));
    }
    q.finish();
    return rows;
}

// --- pictures --------------------------------------------------------------

namespace {

// Commits a transaction found open, as the viewer does before its own.
void beginOwnTransaction(TDMTalmo &dm)
{
    if (dm.inTransaction())
        dm.commitTrans();
    dm.beginTrans();
}

void rollbackQuietly(TDMTalmo &dm)
{
    if (!dm.inTransaction())
        return;
    try {
        dm.rollbackTrans();
    } catch (const DbError &) {
    }
}

// The archived pictures of row N by TP (0 stop frame, 1 photo), read in a
// short transaction of their own; nothing on an error.
QHash<int, QByteArray> archivedPictures(TDMTalmo &dm, qint32 n)
{
    QHash<int, QByteArray> pictures;
    try {
        beginOwnTransaction(dm);
        {
            TDMTalmo::KeptResult q = dm.openKept(SqlTexts::QImgArc, {{QStringLiteral("pN"), n}});
            while (q.next()) {
                const int tp = q.value(1).toInt();
                if (!pictures.contains(tp))
                    pictures.insert(tp, q.value(2).toByteArray());
            }
        }
        dm.commitTrans();
    } catch (const DbError &) {
        rollbackQuietly(dm);
        return {};
    }
    return pictures;
}

QByteArray firstBlob(TDMTalmo &dm, const QString &sql, const SqlParams &params)
{
    try {
        const auto row = dm.firstRow(sql, params);
        return row ? row->value(0).toByteArray() : QByteArray();
    } catch (const DbError &) {
        return {};
    }
}

QByteArray staffPhoto(TDMTalmo &dm, qint32 userId)
{
    return firstBlob(dm, SqlTexts::qPPhoto, {{QStringLiteral("pID"), userId}});
}

QByteArray guestPhoto(TDMTalmo &dm, const ArcRow &row)
{
    return firstBlob(dm, SqlTexts::qGPhoto,
                     {{QStringLiteral("TAB_ID"), row.guestTab}, {QStringLiteral("REC_ID"), row.guestRec}});
}

// Whole or not at all: a failed write leaves no part of a picture behind.
bool saveFile(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder) && !QDir().mkpath(folder))
        return false;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

} // namespace

RowPictures rowPictures(TDMTalmo &dm, const ArcRow &row, bool acsPhotoFlag)
{
    RowPictures p;
    const QHash<int, QByteArray> archived = archivedPictures(dm, row.n);
    p.stopFrame = archived.value(0);
    p.photo = archived.value(1);
    // A photo counts as found only when it can be shown.
    const bool found = !p.photo.isEmpty() && EventArchive::isPicture(p.photo);
    if (found || !acsPhotoFlag)
        return p;
    if (row.userId > 0)
        p.photo = staffPhoto(dm, row.userId);
    else if (row.guestTab > 0)
        p.photo = guestPhoto(dm, row);
    return p;
}

// --- PictureExport ---------------------------------------------------------

PictureExport::PictureExport(TDMTalmo &dm, QString folder, QDate today)
    : m_dm(dm)
    , m_folder(std::move(folder))
    , m_today(today)
{
    if (!m_folder.isEmpty() && !m_folder.endsWith(u'/'))
        m_folder += u'/';
}

PictureExport::Picture PictureExport::rowPicture(bool photo, const ArcRow &row)
{
    QByteArray archived;
    if (m_keptValid && m_keptN == row.n && m_keptForPhoto == photo) {
        archived = std::exchange(m_kept, QByteArray());
        m_keptValid = false;
    } else {
        const QHash<int, QByteArray> pictures = archivedPictures(m_dm, row.n);
        archived = pictures.value(photo ? 1 : 0);
        // Nothing read (none archived, or an error): the other call reads again.
        m_keptValid = !pictures.isEmpty();
        m_kept = pictures.value(photo ? 0 : 1);
        m_keptN = row.n;
        m_keptForPhoto = !photo;
    }
    const QString own = (photo ? u'f' : u'c') + QString::number(row.n) + QStringLiteral(".jpg");
    if (!archived.isEmpty())
        return {own, archived};
    if (!photo)
        return {};
    // Not hanging on the ACS-photo flag: a report takes the ACS's photo
    // whenever the row names one.
    if (row.userId > 0) {
        // One file per person and day, reused by the day's later reports.
        const QString staff = u'u' + QString::number(row.userId) + u'_' + m_today.toString(QStringLiteral("ddMMyy"))
            + QStringLiteral(".jpg");
        QFile written(m_folder + staff);
        if (written.open(QIODevice::ReadOnly))
            return {staff, written.readAll()};
        const QByteArray bytes = staffPhoto(m_dm, row.userId);
        return bytes.isEmpty() ? Picture{} : Picture{staff, bytes};
    }
    if (row.guestTab > 0) {
        const QByteArray bytes = guestPhoto(m_dm, row);
        return bytes.isEmpty() ? Picture{} : Picture{own, bytes};
    }
    return {};
}

QString PictureExport::exportRowPicture(bool photo, const ArcRow &row)
{
    const Picture p = rowPicture(photo, row);
    if (p.bytes.isEmpty())
        return {};
    const QString path = m_folder + p.name;
    // A staff photo already written today is taken as it is.
    if (p.name.startsWith(u'u') && QFileInfo::exists(path))
        return path;
    return saveFile(path, p.bytes) ? path : QString();
}
