#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class TDMTalmo;

// The users page without its widgets: the ACS's operators (CARTAB) as the
// page lists, checks and writes them.
namespace Operators {

// Every operator but the ACS's own first one, which the page never shows.
inline const QString qOper = QStringLiteral("select N, logname, passw, rightmask from CARTAB where N <> 1 order by N");

// Every operator's name, the first one's too: names are unique among all.
inline const QString qNames = QStringLiteral("select N, logname from CARTAB");

// Length of a rights mask the page writes where the row had none.
constexpr int MaskLength = 69;
// Longest login name CARTAB keeps.
constexpr int LognameLength = 10;

// One operator as the page holds it. `n` is empty for no row at all.
struct Row
{
    std::optional<int> n;
    QString logname;
    QByteArray passw;
    QByteArray rightmask;
    bool inserting = false; // a new row, not yet in the table
};

// The calculated rights of a row.
struct Rights
{
    bool archive = false;     // ARight, bit 45
    bool doorControl = false; // URight, bit 3
};

// The editing group: what was typed, reaching the row only through saving.
struct Edit
{
    QString log;              // ELog
    bool archive = false;     // ChA
    bool doorControl = false; // ChU
    bool changePassw = false; // rbPassw
    QString pass;             // EPass
    QString pass2;            // EPass2
};

// In byte N div 8 of SR, with the value 2^(N mod 8): a set bit is cleared when
// ToZero, a clear one set when not; otherwise nothing changes. SR grows with
// zero bytes when it is too short for the bit.
void SetBit(QByteArray &SR, int N, bool ToZero);

// The rights a mask gives (the page's calculated fields): both false for an
// empty mask.
Rights rightsOf(const QByteArray &rightmask);

// The rows of qOper.
QList<Row> load(TDMTalmo &dm);

// A new row keyed one above the highest key of the whole table.
Row newRow(TDMTalmo &dm);

// The editing group filled from the row; "change password"
// is checked only for a row being inserted.
Edit editOf(const Row &row);

// The question asked before deleting (qOperBeforeDelete).
QString deleteQuestion(const Row &row);

// What save did: a warning (nothing written) or the row as written.
struct SaveResult
{
    QString warning; // shown with an OK button when not empty
    bool saved = false;
};

// Saves the editing group into the row: checks it (a name that another operator, the
// unlisted first one included, has in any letter case is refused), encodes a
// new password with the site's table, sets the two rights bits on the row's
// mask (69 zero bytes when it had none; the ACS's other bits kept) and posts
// the row: inserted when new, else updated. The row then holds what was
// written. Database errors raise DbError; the row stays as it was then.
SaveResult save(TDMTalmo &dm, Row &row, const Edit &edit);

// sbMinusUClick after the confirmation: deletes the row with key `n`.
// Database errors raise DbError.
void deleteRow(TDMTalmo &dm, int n);

} // namespace Operators
