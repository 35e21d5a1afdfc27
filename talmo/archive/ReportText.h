#pragma once

#include "ArcFilter.h"

#include <QDateTime>
#include <QSize>
#include <QString>

// What the three reports share apart from their rows: the options of the
// viewer's group " Отчёт ", StartRep's texts, the file name and the picture
// size arithmetic.
namespace ReportText {

struct Options
{
    QString folder; // ends with '/'
    bool striped = false;
    bool photo = false;
    bool stopFrame = false;
    int maxWidth = 300; // seW, px
    int maxHeight = 300; // seH, px
};

// StartRep's texts for a period.
struct Heading
{
    QDateTime from;
    QDateTime to;
    QString title;      // "Отчет о пересечении проходн..."
    QString period;     // " с dd.mm.yyyy hh:nn по ..." (+ direction suffix)
    QString filePeriod; // the same with "hh_nn"
};
// doorName: the door shown in ComboDoor, empty for none.
Heading heading(const QString &doorName, ArcFilter::Direction direction, const QDateTime &from, const QDateTime &to);

// The report's file: folder + DelForbidSimbol(title + filePeriod) + extension
// (".html", ".xlsx", ".ods").
QString reportFile(const QString &folder, const Heading &heading, const QString &extension);

// WriteImageCell's size: shrunk to the largest height, then to the largest
// width (integer arithmetic, product first); never enlarged.
QSize fitCell(QSize picture, int maxWidth, int maxHeight);
// The picture cell's line of the HTML page.
QString imageCellLine(const QString &cellOpening, const QString &fileName, QSize size);

// FitPicture: the box's width and the height that keeps the aspect ratio;
// when that is taller than maxHeight, maxHeight and the width that keeps it.
// A picture that cannot be read gives height 0.
struct Fitted
{
    int width = 0;
    int height = 0;
};
Fitted fitPicture(QSize picture, int boxWidth, int maxHeight);
// The same for a JPEG file (its header only is read).
Fitted fitPicture(const QString &file, int boxWidth, int maxHeight);
// A JPEG file's size from its header; invalid when it cannot be read.
QSize jpegSize(const QString &file);

// FileNameToURL: "file:///" in front unless there, backslashes to slashes.
QString fileNameToUrl(const QString &name);

// The information text that refuses a spreadsheet report before anything is
// made, or nothing: pictures above 500 px for the workbook, below 100 px for
// the Calc document, only when a picture column is on.
QString xlsxSizeRefusal(const Options &options);
QString odsSizeRefusal(const Options &options);

} // namespace ReportText
