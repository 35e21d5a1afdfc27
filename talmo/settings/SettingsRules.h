#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// The rules of the settings dialog that need neither a window nor a database.
namespace SettingsRules {

// The watched-event pairs that exclude each other: two kinds of pass in the
// same direction, two lines apart in the list. The partner of a code, when it
// has one.
std::optional<int> pairedEvent(int code);

// The line `clicked` of the event list was toggled. When it
// is now checked and its code has a partner in the list, the partner is
// unchecked. Unchecking never changes another line. `codes` and `checked` go
// line for line.
void uncheckPairedEvent(const QList<int> &codes, QList<bool> &checked, int clicked);

// Params/Events: the codes of the checked lines in list order, joined by ","
// without spaces; empty when nothing is checked.
QString eventsText(const QList<int> &codes, const QList<bool> &checked);

// Positions 1..n in the given order: for rows ordered by their position,
// (key, new position) of every row whose position has to change.
QList<QPair<int, int>> closePositions(const QList<QPair<int, int>> &keyAndPositionInOrder);

// Rows of door panels after saving: above 1 and above the door count, the
// count, never below 1.
int cappedRows(int rows, int doorCount);

// RGRenew's choices; NoChoice is a radio group without a checked button.
enum UpdateChoice : int { NoChoice = -1, NoUpdate = 0, UpdateHttp = 1, UpdateNet = 2 };

// The choice TALMO_Params.DoUpdate stands for: "1" and "2", anything else none.
UpdateChoice updateChoiceOf(const QString &doUpdate);

// What the columns of the system's own tables keep: an edit holds no more
// than its column, so nothing typed is cut on the way in.
namespace Column {
constexpr int CameraName = 150; // TALMO_CAMERAS.NAME
constexpr int IpAddr = 25;      // TALMO_CAMERAS.IP_ADDR
constexpr int SnapShotFile = 100;
constexpr int CameraUser = 50;
constexpr int CameraPassw = 50;
constexpr int StreamUri = 50;
constexpr int MinPressure = 1, MaxPressure = 100;   // check PRESSURE < 101
constexpr int MinPosition = 1, MaxPosition = 32767; // CPOINT_DOORS.NPP, smallint
constexpr int NewVersionPass = 255;                 // TALMO_Params
} // namespace Column

// The checks of a field as typed: the first fault in Russian, naming the
// field by its caption; empty when the value may be written.
QString textError(const QString &field, const QString &value, int maxLength, bool required = false);
QString numberError(const QString &field, int value, int min, int max);
// A camera's or video server's address: a host name or an IPv4 address, with
// ":port" (1 to 65535) when it is not 80; no scheme, no path, no spaces.
// Empty passes unless required (the snapshot then cannot be fetched, which
// the mask and test-frame buttons say).
QString addressError(const QString &field, const QString &value, bool required = false);

} // namespace SettingsRules
