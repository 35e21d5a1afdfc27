#include "ReportWriters.h"

namespace ReportWriters {

QString writeHtml(const Job &, ReportRows &, PictureExport &, const Step &)
{
    return QStringLiteral("not yet");
}

} // namespace ReportWriters
