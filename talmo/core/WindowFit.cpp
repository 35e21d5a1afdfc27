#include "WindowFit.h"

#include <QRegion>

#include <algorithm>

namespace WindowFit {

namespace {

struct Box
{
    qint64 left, top, width, height;
    qint64 right() const { return left + width; }
    qint64 bottom() const { return top + height; }
};

Box boxOf(const QRect &r)
{
    return {r.left(), r.top(), r.width(), r.height()};
}

qint64 overlap(const Box &a, const Box &b)
{
    const qint64 w = std::min(a.right(), b.right()) - std::max(a.left, b.left);
    const qint64 h = std::min(a.bottom(), b.bottom()) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

} // namespace

QRect fitToScreens(qint64 left, qint64 top, qint64 width, qint64 height, const QList<QRect> &available,
                   const QRect &primary, const QSize &fallback)
{
    if (width <= 0 || height <= 0) {
        width = fallback.width();
        height = fallback.height();
    }
    const Box wanted{left, top, width, height};

    // Wholly on the screens: as remembered. The union of the screens lies
    // within int, so a rectangle inside it does too.
    QRegion screens;
    qint64 best = 0;
    Box target = boxOf(primary);
    for (const QRect &s : available) {
        screens += s;
        const qint64 o = overlap(wanted, boxOf(s));
        if (o > best) {
            best = o;
            target = boxOf(s);
        }
    }
    const QRect bounds = screens.boundingRect();
    if (best > 0 && wanted.left >= bounds.left() && wanted.top >= bounds.top() && wanted.right() <= bounds.left() + bounds.width()
        && wanted.bottom() <= bounds.top() + bounds.height()) {
        const QRect r(static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height));
        if (QRegion(r).subtracted(screens).isEmpty())
            return r;
    }

    // Onto one screen: no larger than it, moved the least.
    const qint64 w = std::clamp<qint64>(width, 1, std::max<qint64>(target.width, 1));
    const qint64 h = std::clamp<qint64>(height, 1, std::max<qint64>(target.height, 1));
    const qint64 x = std::clamp(left, target.left, target.right() - w);
    const qint64 y = std::clamp(top, target.top, target.bottom() - h);
    return QRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
}

} // namespace WindowFit
