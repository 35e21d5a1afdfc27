#pragma once

#include "ArcRows.h"

#include <QStringList>

// What the two spreadsheet reports share: the ten column headers and the
// texts of columns A to H of a row.
namespace SheetColumns {

// A to J: "Дата и время" ... "Hex-код карты", "Фотография", "Стоп-кадр".
const QStringList &headers();
constexpr int TextColumns = 8; // A to H
constexpr int PhotoColumn = 8; // I
constexpr int StopColumn = 9;  // J

// DT as "dd.mm.yy hh:nn", POBJ_TEXT, EV_TEXT, FIO, TABN, DEP, JOB, NUM_KD,
// every one a text cell, without the control characters a spreadsheet's XML
// cannot hold.
QStringList values(const ArcRow &row);
QString cellText(const QString &text);

} // namespace SheetColumns
