#pragma once

#include "ArcRows.h"
#include "ReportText.h"

#include <functional>

// The three report writers. Each walks the rows once, writes the file named in
// the job (replacing an older one), steps the progress once per row and
// answers an error text, empty on success. Pictures are exported one row at a
// time and never held together.
namespace ReportWriters {

struct Job
{
    ReportText::Options options;
    ReportText::Heading heading;
    QString filterText;
    QString file;
};

using Step = std::function<void()>;
// After the last row, while the file's last parts are written: how many of
// how many (bytes), from 0 to the whole; told as it moves on.
using Finishing = std::function<void(qint64 done, qint64 total)>;

// Whether the report's file can be written where it belongs, before any
// row is read: empty when it can, else the error to show.
QString checkWritable(const QString &file);

QString writeHtml(const Job &job, ReportRows &rows, PictureExport &pictures, const Step &step);
QString writeXlsx(const Job &job, ReportRows &rows, PictureExport &pictures, const Step &step,
                  const Finishing &finishing = {});
QString writeOds(const Job &job, ReportRows &rows, PictureExport &pictures, const Step &step,
                 const Finishing &finishing = {});

} // namespace ReportWriters
