#pragma once

#include "talmo/db/MData.h"
#include "talmo/link/EventRules.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The archive viewer's filter without its window: the direction of each event
// code, the time edits, and the conditions and bound parameters of QWork.
namespace ArcFilter {

// The indexes of ComboDir.
enum Direction { Both = 0, In = 1, Out = 2 };

bool isEntry(int code);
bool isExit(int code);
// Whether a code passes the direction (codes of neither set pass only Both).
bool fitsDirection(int code, Direction direction);

// ReadTimeEdit: hours from the first two characters, minutes from the fourth
// and fifth; unreadable or out of range gives 0. `text` is the edit's text
// shown afterwards ("hh:nn").
struct TimeRead
{
    QString text;
    QTime time;
};
TimeRead readTimeEdit(const QString &text);

// The period's bounds: the date with the edit's time, or 1 January 2000 /
// 1 January 2100 at 00:00 when the date edit is empty (a null date).
QDateTime periodStart(const QDate &date, const QString &timeText);
QDateTime periodEnd(const QDate &date, const QString &timeText);

// The filter keys as the window holds them.
struct Keys
{
    QList<int> checkedCodes; // checked entries of the event list, in list order
    Direction direction = Both;
    QDate date1; // null: DE1 empty
    QString time1;
    QDate date2;
    QString time2;
    int door = -1; // SNSN of the chosen door; 0 or less: none
    // Set only when the key is ticked and a value is chosen.
    std::optional<QString> dep;
    std::optional<QString> fio;
    std::optional<QString> tabn;
    // The chosen card key: rbHex with a shown value, or rbCliN (any value).
    std::optional<QString> hex;
    std::optional<int> cliN;
};

// An applied filter: what QWork runs and what the settings and the reports
// take from it.
struct Filter
{
    QList<int> codes;
    QDateTime from;
    QDateTime to;
    QString conditions; // the third line of QWork (may be empty)
    SqlParams params;   // pD1, pD2, then one per compared value
    QString filterText;
    QString time1; // the time edits' texts after ReadTimeEdit
    QString time2;
    QString reportEvents; // the codes used, comma-separated ("7,9,166")
    int reportDoor = 0;   // the chosen door's SNSN, 0 for none
};

// ApplyFilter's building: nothing when no code is left (the warning).
std::optional<Filter> build(const Keys &keys);

// The filter as applied at one moment: the rows it holds are those up to
// the archive's highest key then, so that the grid and every report made
// from it show the same rows, also when events are archived meanwhile
// (a period may reach into the future).
void boundToKey(Filter &filter, qint32 lastKey);

// The text of QWork for a filter ("select * ... order by DT, N"), in the
// SQL Server form the data module translates; backward: from the last row
// ("order by DT desc, N desc").
QString workSql(const Filter &filter, bool backward = false);
// The number of rows QWork gives for a filter.
QString countSql(const Filter &filter);

// Whether an entry of the event list starts checked: by ReportEvents when it
// is not empty (TextTools::FindInStr), else when the event is controlled
// (its category, TDMTalmo::FindEvent, is not 0).
bool startsChecked(int code, const QString &reportEvents, int category);

// The grid's Guest column: true for the holder kind "4".
bool isGuest(const QString &indication);

} // namespace ArcFilter
