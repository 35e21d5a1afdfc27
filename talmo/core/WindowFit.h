#pragma once

#include <QList>
#include <QRect>
#include <QSize>

// Where a remembered window geometry may go on the screens there are now;
// no widget needed.
namespace WindowFit {

// The rectangle for a window remembered at (left, top) with the given size,
// among the screens' available rectangles. A size of zero or below takes
// `fallback`. A rectangle that the screens cover wholly stays as it is (also
// across two screens); otherwise it goes onto the screen it overlaps most, or
// onto `primary` when it overlaps none, shrunk to that screen and moved the
// least that puts it wholly on it. Computed wide, so no value overflows.
QRect fitToScreens(qint64 left, qint64 top, qint64 width, qint64 height, const QList<QRect> &available,
                   const QRect &primary, const QSize &fallback);

} // namespace WindowFit
