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

// clbEventsClickCheck: the line `clicked` of the event list was toggled. When it
// is now checked and its code has a partner in the list, the partner is
// unchecked. Unchecking never changes another line. `codes` and `checked` go
// line for line.
void clbEventsClickCheck(const QList<int> &codes, QList<bool> &checked, int clicked);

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

} // namespace SettingsRules
