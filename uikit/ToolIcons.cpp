#include "ToolIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

#include <initializer_list>

namespace ToolIcons {

namespace {

// A closed outline through `corners`, in the painter's pen and brush.
void drawShape(QPainter &p, std::initializer_list<QPointF> corners)
{
    QPainterPath shape;
    auto it = corners.begin();
    shape.moveTo(*it);
    for (++it; it != corners.end(); ++it)
        shape.lineTo(*it);
    shape.closeSubpath();
    p.drawPath(shape);
}

void drawArchive(QPainter &p)
{
    // A box of index cards.
    p.setPen(QPen(QColor(0x5a, 0x3d, 0x1e), 1.2));
    p.setBrush(QColor(0xd9, 0xa4, 0x5f));
    p.drawRect(QRectF(3, 9, 18, 12));
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(5 + i * 1.5, 3 + i * 2, 14, 8));
    p.setPen(QPen(QColor(0x30, 0x60, 0xb0), 1));
    p.drawLine(QPointF(9, 10), QPointF(17, 10));
    p.setBrush(QColor(0x7a, 0x52, 0x2a));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(9, 13, 6, 2.5), 1, 1);
}

void drawClearArchive(QPainter &p)
{
    // A bin with a clock: clearing by the retention rule.
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.2));
    p.setBrush(QColor(0xb8, 0xc4, 0xd0));
    drawShape(p, {{3, 7}, {15, 7}, {13.5, 21}, {4.5, 21}});
    p.drawLine(QPointF(2, 5.5), QPointF(16, 5.5));
    p.drawLine(QPointF(7, 4), QPointF(11, 4));
    for (qreal x : {6.5, 9.0, 11.5})
        p.drawLine(QPointF(x, 9.5), QPointF(x, 18.5));
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0xa0, 0x20, 0x20), 1.4));
    p.drawEllipse(QPointF(17.5, 15.5), 5, 5);
    p.drawLine(QPointF(17.5, 15.5), QPointF(17.5, 12.5));
    p.drawLine(QPointF(17.5, 15.5), QPointF(19.5, 16.5));
}

void drawSettings(QPainter &p)
{
    // A gear.
    QPainterPath gear;
    const QPointF c(12, 12);
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal a = i * M_PI / teeth;
        const qreal r = (i % 2 == 0) ? 10.5 : 8;
        const qreal a1 = a - M_PI / (teeth * 2.6);
        const qreal a2 = a + M_PI / (teeth * 2.6);
        const QPointF p1 = c + QPointF(r * qCos(a1), r * qSin(a1));
        const QPointF p2 = c + QPointF(r * qCos(a2), r * qSin(a2));
        if (i == 0)
            gear.moveTo(p1);
        else
            gear.lineTo(p1);
        gear.lineTo(p2);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(c, 3.5, 3.5);
    p.setPen(QPen(QColor(0x30, 0x30, 0x40), 1));
    p.setBrush(QColor(0x8c, 0x9b, 0xb0));
    p.drawPath(gear.subtracted(hole));
}

// A door frame from x to x + width showing `opening`, its leaf swung open to
// leafRight, its top edge dropping by `drop` in perspective.
void drawDoorAjar(QPainter &p, qreal x, qreal width, const QColor &opening, qreal leafRight, qreal drop)
{
    p.setPen(QPen(QColor(0x40, 0x30, 0x20), 1.2));
    p.setBrush(opening);
    p.drawRect(QRectF(x, 2, width, 20));
    p.setBrush(QColor(0xa0, 0x6a, 0x35));
    drawShape(p, {{x, 2}, {leafRight, 2 + drop}, {leafRight, 23}, {x, 22}});
}

void drawDoorControl(QPainter &p)
{
    // A door ajar with a key.
    drawDoorAjar(p, 4, 12, QColor(0xef, 0xef, 0xef), 12, 2);
    p.setBrush(QColor(0xf0, 0xc0, 0x30));
    p.setPen(QPen(QColor(0x80, 0x60, 0x10), 1.2));
    p.drawEllipse(QPointF(18, 9), 3.2, 3.2);
    p.drawLine(QPointF(18, 12.2), QPointF(18, 21));
    p.drawLine(QPointF(18, 17), QPointF(20.5, 17));
    p.drawLine(QPointF(18, 20), QPointF(20.5, 20));
}

void drawHelp(QPainter &p)
{
    p.setPen(QPen(QColor(0x1c, 0x4a, 0x96), 1));
    QRadialGradient g(QPointF(9, 8), 14);
    g.setColorAt(0, QColor(0x7d, 0xb2, 0xf0));
    g.setColorAt(1, QColor(0x25, 0x5d, 0xb8));
    p.setBrush(g);
    p.drawEllipse(QPointF(12, 12), 10, 10);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(15);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(2, 2, 20, 20), Qt::AlignCenter, QStringLiteral("?"));
}

void drawExit(QPainter &p)
{
    // An open door with an arrow leaving it.
    drawDoorAjar(p, 3, 11, QColor(0x35, 0x35, 0x35), 9, 2.5);
    p.setPen(QPen(QColor(0xc0, 0x20, 0x20), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(11, 12), QPointF(21, 12));
    p.drawLine(QPointF(17.5, 8.5), QPointF(21, 12));
    p.drawLine(QPointF(17.5, 15.5), QPointF(21, 12));
}

// A triangle pointing left or right, with a bar at its tip for the first and
// last record.
void drawMove(QPainter &p, bool right, bool bar)
{
    p.save();
    if (!right) {
        p.translate(24, 0);
        p.scale(-1, 1);
    }
    p.setPen(QPen(QColor(0x1c, 0x4a, 0x96), 1));
    p.setBrush(QColor(0x3a, 0x78, 0xd0));
    const qreal x = bar ? 6 : 8;
    drawShape(p, {{x, 5}, {x + 10, 12}, {x, 19}});
    if (bar)
        p.drawRect(QRectF(17.5, 5, 2.5, 14));
    p.restore();
}

void drawFunnel(QPainter &p)
{
    p.setPen(QPen(QColor(0x30, 0x40, 0x50), 1.1));
    p.setBrush(QColor(0x5c, 0xa0, 0xe0));
    drawShape(p, {{2, 3}, {20, 3}, {13, 12}, {13, 20}, {9, 22}, {9, 12}});
}

void drawNoFilter(QPainter &p)
{
    drawFunnel(p);
    p.setPen(QPen(QColor(0xc0, 0x20, 0x20), 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14, 14), QPointF(21, 21));
    p.drawLine(QPointF(21, 14), QPointF(14, 21));
}

void drawClearKeys(QPainter &p)
{
    // An eraser over a line of text.
    p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1.4));
    p.drawLine(QPointF(2, 21), QPointF(22, 21));
    p.setPen(QPen(QColor(0x70, 0x30, 0x30), 1));
    p.setBrush(QColor(0xf0, 0x90, 0xa0));
    drawShape(p, {{4, 15}, {14, 5}, {21, 12}, {12, 20}, {8, 20}});
    p.setBrush(QColor(0x60, 0x80, 0xc0));
    drawShape(p, {{4, 15}, {8.5, 10.5}, {15.5, 17.5}, {12, 20}, {8, 20}});
}

// A sheet of paper with a coloured mark: the kind of report.
void drawReport(QPainter &p, const QColor &mark, const QString &letter)
{
    p.setPen(QPen(QColor(0x50, 0x50, 0x50), 1));
    p.setBrush(Qt::white);
    drawShape(p, {{4, 2}, {15, 2}, {20, 7}, {20, 22}, {4, 22}});
    p.drawLine(QPointF(15, 2), QPointF(15, 7));
    p.drawLine(QPointF(15, 7), QPointF(20, 7));
    p.setPen(Qt::NoPen);
    p.setBrush(mark);
    p.drawRoundedRect(QRectF(1, 10, 16, 11), 2, 2);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(1, 10, 16, 11), Qt::AlignCenter, letter);
}

QPixmap draw(Picture picture, int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    switch (picture) {
    case Archive:
        drawArchive(p);
        break;
    case ClearArchive:
        drawClearArchive(p);
        break;
    case Settings:
        drawSettings(p);
        break;
    case DoorControl:
        drawDoorControl(p);
        break;
    case Help:
        drawHelp(p);
        break;
    case Exit:
        drawExit(p);
        break;
    case First:
        drawMove(p, false, true);
        break;
    case Prior:
        drawMove(p, false, false);
        break;
    case Next:
        drawMove(p, true, false);
        break;
    case Last:
        drawMove(p, true, true);
        break;
    case Filter:
        drawFunnel(p);
        break;
    case NoFilter:
        drawNoFilter(p);
        break;
    case ClearKeys:
        drawClearKeys(p);
        break;
    case ReportHtml:
        drawReport(p, QColor(0xe0, 0x6a, 0x20), QStringLiteral("<>"));
        break;
    case ReportXlsx:
        drawReport(p, QColor(0x1e, 0x7a, 0x40), QStringLiteral("X"));
        break;
    case ReportOds:
        drawReport(p, QColor(0x20, 0x60, 0xb0), QStringLiteral("C"));
        break;
    }
    return pm;
}

} // namespace

QIcon icon(Picture picture)
{
    QIcon i;
    i.addPixmap(draw(picture, 24));
    i.addPixmap(draw(picture, 48));
    return i;
}

QPixmap photoPlaceholder()
{
    // A head and shoulders in grey on a light card, 3:4 like the photos.
    QPixmap pm(240, 320);
    pm.fill(QColor(0xe8, 0xe8, 0xe4));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xa8, 0xac, 0xb0));
    p.drawEllipse(QPointF(120, 120), 54, 64);
    QPainterPath body;
    body.moveTo(28, 320);
    body.cubicTo(30, 230, 80, 200, 120, 200);
    body.cubicTo(160, 200, 210, 230, 212, 320);
    body.closeSubpath();
    p.drawPath(body);
    p.setPen(QPen(QColor(0x90, 0x94, 0x98), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(1.5, 1.5, 237, 317));
    return pm;
}

QPixmap cameraPlaceholder()
{
    // A camera body with its lens on a dark screen, 4:3 like the frames.
    QPixmap pm(320, 240);
    pm.fill(QColor(0x2c, 0x30, 0x36));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x8a, 0x90, 0x98), 4));
    p.setBrush(QColor(0x4a, 0x50, 0x58));
    p.drawRoundedRect(QRectF(80, 85, 130, 80), 10, 10);
    drawShape(p, {{210, 105}, {250, 85}, {250, 165}, {210, 145}});
    p.setBrush(QColor(0x8a, 0x90, 0x98));
    p.drawEllipse(QPointF(145, 125), 22, 22);
    p.setBrush(QColor(0xc0, 0x30, 0x30));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(98, 100), 5, 5);
    return pm;
}

} // namespace ToolIcons
