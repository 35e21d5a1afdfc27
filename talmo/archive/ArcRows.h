#pragma once

#include "ArcFilter.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <optional>

class TDMTalmo;

// One archive row as the viewer and the reports read it.
struct ArcRow
{
    qint32 n = 0;
    QDateTime dt;
    QString pobjText;
    QString evText; // EV_N looked up in the ACS event names
    QString fio;
    QString tabn;
    QString dep;
    QString job;
    QString numKd;
    qint32 cliN = 0;
    qint32 evN = 0;
    qint32 snsn = 0;
    qint32 userId = 0;
    qint32 guestTab = 0;
    qint32 guestRec = 0;
    QString indication;
    QString fpcName;

    bool guest() const { return ArcFilter::isGuest(indication); }
    // Read from a row of QWork (field names without regard to case).
    static ArcRow fromRecord(const QSqlRecord &record, const QHash<int, QString> &eventNames);
};

// The ACS event names of qEvents by code. Raises DbError.
QHash<int, QString> eventNames(TDMTalmo &dm);
// The archive's highest key (0 when it is empty). Raises DbError.
qint32 lastArchiveKey(TDMTalmo &dm);

// The place of a row in QWork's order: DT as the database gave it (SQLite
// keeps it as text, compared as text), then N.
struct ArcKey
{
    QVariant dt;
    qint32 n = 0;
};

struct KeyedArcRow
{
    ArcRow row;
    ArcKey key;
};

// Up to `count` rows of an applied filter in QWork's order, or from its last
// row back when `backward` (then in that order, the latest first): those
// after the row of `after` when one is given, else from the first (last)
// row, the first `skip` of them passed over. Read whole and finished: no
// statement stays open on the connection. Raises DbError.
QList<KeyedArcRow> readArcRows(TDMTalmo &dm, const ArcFilter::Filter &filter, const QHash<int, QString> &eventNames,
                               bool backward, const std::optional<ArcKey> &after, int skip, int count);

// The rows of an applied filter in QWork's order, read in pages after the
// last row read (by DT, then N), so that a report of any length holds one
// page at a time and no statement stays open while pictures are read.
class ReportRows
{
public:
    ReportRows(TDMTalmo &dm, const ArcFilter::Filter &filter, QHash<int, QString> eventNames);

    // The number of rows (a query of its own). Raises DbError.
    int count();
    // The next row; false after the last. Raises DbError.
    bool next(ArcRow &row);

    // Rows read per statement.
    static constexpr int PageRows = 500;

private:
    void readPage();

    TDMTalmo &m_dm;
    ArcFilter::Filter m_filter;
    QHash<int, QString> m_names;
    QList<KeyedArcRow> m_page;
    qsizetype m_pos = 0;
    bool m_end = false;
    // The key of the last row read, so that the next page starts exactly after it.
    std::optional<ArcKey> m_last;
};

// The pictures of a row as the viewer's strip shows them: the archived stop
// frame (TP 0) and photo (TP 1); without an archived photo and with the
// ACS-photo flag set, the ACS photo by USER_ID, else by the guest reference.
// Errors leave the picture empty. Reads inside a short transaction of its
// own after committing one found open.
struct RowPictures
{
    QByteArray photo;
    QByteArray stopFrame;
};
RowPictures rowPictures(TDMTalmo &dm, const ArcRow &row, bool acsPhotoFlag);

// ExportRowPicture: writes a row's photo or stop frame into the report folder
// ("f"+N, "c"+N, "u"+USER_ID+"_"+ddmmyy, ".jpg") and answers its path, or
// nothing when the row has no such picture or it cannot be written. A staff
// photo already written today is taken as it is.
class PictureExport
{
public:
    PictureExport(TDMTalmo &dm, QString folder, QDate today);

    QString exportRowPicture(bool photo, const ArcRow &row);

    // The picture exportRowPicture would give, without writing it: its
    // bytes and the file name it would have (the same name for the same
    // staff photo on every row of its person). Nothing when the row has no
    // such picture.
    struct Picture
    {
        QString name;
        QByteArray bytes;
    };
    Picture rowPicture(bool photo, const ArcRow &row);

private:
    TDMTalmo &m_dm;
    QString m_folder; // ends with '/'
    QDate m_today;
    // A row's picture rows are read once for its photo and its stop frame:
    // the other picture of the row last read waits here for its call.
    bool m_keptValid = false;
    qint32 m_keptN = 0;
    bool m_keptForPhoto = false;
    QByteArray m_kept;
};
