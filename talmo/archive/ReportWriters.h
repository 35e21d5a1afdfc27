#pragma once

#include "ArcRows.h"
#include "ReportText.h"

#include <deque>
#include <functional>
#include <type_traits>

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

// Walks the rows with up to `depth` of them read ahead of the one being
// written: `read` takes each row as it comes (and may start work for it),
// `write` gets them in their order and answers false to stop the walk. Answers
// false when `write` stopped it. Raises DbError as the rows do.
template<class Read, class Write>
bool walkAhead(ReportRows &rows, int depth, Read read, Write write)
{
    using Ahead = std::invoke_result_t<Read, ArcRow>;
    std::deque<Ahead> ahead;
    bool more = true;
    for (;;) {
        while (more && int(ahead.size()) < depth) {
            ArcRow next;
            more = rows.next(next);
            if (more)
                ahead.push_back(read(std::move(next)));
        }
        if (ahead.empty())
            return true;
        Ahead current = std::move(ahead.front());
        ahead.pop_front();
        if (!write(current))
            return false;
    }
}

QString writeHtml(const Job &job, ReportRows &rows, PictureExport &pictures, const Step &step);
QString writeXlsx(const Job &job, ReportRows &rows, PictureExport &pictures, const Step &step,
                  const Finishing &finishing = {});
QString writeOds(const Job &job, ReportRows &rows, PictureExport &pictures, const Step &step,
                 const Finishing &finishing = {});

} // namespace ReportWriters
