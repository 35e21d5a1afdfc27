/*
 * Draws made-up ID portraits with QPainter and encodes them as JPEG. The path runs from jpeg() to
 * draw(), which seeds one random generator and hands it with the painter to drawFace() or
 * drawSilhouette(). Both work in fixed canvas units, which a scale on the painter maps to the
 * requested size. Shapes are painted back to front, so the order of drawing decides what covers
 * what. The generator is shared state as well: adding, removing or moving a draw from it changes
 * the features picked after that point for existing seeds.
 */
#include "FacePhoto.h"

#include <QBuffer>
#include <QFont>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

namespace FacePhoto {

namespace {

// Everything is drawn on this canvas and scaled to the requested size.
constexpr qreal CanvasW = 240;
// Canvas height; with the width it gives a 3:4 picture. The coordinates below are in these units,
// with y growing downwards.
constexpr qreal CanvasH = 320;

// The order and length of these colour tables are part of the result: a changed table can give
// existing seeds other colours.
const QColor SkinTones[] = {
    QColor(0xF1, 0xC2, 0x9E), QColor(0xE0, 0xAC, 0x69), QColor(0xF6, 0xD5, 0xB8),
    QColor(0xC6, 0x86, 0x42), QColor(0xEA, 0xC0, 0x86), QColor(0xD9, 0xA0, 0x7A),
};
const QColor HairColours[] = {
    QColor(0x2B, 0x1B, 0x12), QColor(0x5A, 0x38, 0x25), QColor(0x8D, 0x5B, 0x2E), QColor(0xC9, 0xA0, 0x5C),
    QColor(0x1C, 0x1C, 0x1C), QColor(0x9E, 0x9E, 0x9E), QColor(0xA5, 0x3A, 0x1E),
};
const QColor ClothColours[] = {
    QColor(0x22, 0x2F, 0x4A), QColor(0x3B, 0x3B, 0x3B), QColor(0x5B, 0x1F, 0x2A), QColor(0x1F, 0x4D, 0x3A),
    QColor(0x4A, 0x5A, 0x7A), QColor(0x7A, 0x5C, 0x3A), QColor(0x2F, 0x2F, 0x5F),
};
const QColor EyeColours[] = {
    QColor(0x4B, 0x2E, 0x1A), QColor(0x2E, 0x5C, 0x8A), QColor(0x3C, 0x6E, 0x47), QColor(0x6B, 0x6B, 0x6B),
};

// N is deduced from the array, so the index stays within 0 to N - 1 when a table grows.
template<typename T, size_t N>
const T &pick(QRandomGenerator &rng, const T (&list)[N])
{
    return list[rng.bounded(int(N))];
}

// generateDouble() is at least 0 and below 1, so lo can occur and hi is excluded: range(rng, 104,
// 128) with 0.5 gives 116.
qreal range(QRandomGenerator &rng, qreal lo, qreal hi)
{
    return lo + (hi - lo) * rng.generateDouble();
}

void drawBackground(QPainter &p, QRandomGenerator &rng, bool dark)
{
    // Hue, saturation and brightness all vary, so two people rarely share a backdrop.
    const int hue = rng.bounded(360);
    const int sat = rng.bounded(60, 150);
    // The upper bound is exclusive, so a light backdrop has val 190 to 249. Adding 20 could reach
    // 269, hence the qMin below; the darkest case, 120 - 40 = 80, needs no clamp.
    const int val = dark ? rng.bounded(120, 210) : rng.bounded(190, 250);
    QLinearGradient g(0, 0, rng.bounded(2) ? CanvasW : 0, CanvasH);
    g.setColorAt(0, QColor::fromHsv(hue, sat / 2, qMin(255, val + 20)));
    g.setColorAt(1, QColor::fromHsv(hue, sat, val - 40));
    p.fillRect(QRectF(0, 0, CanvasW, CanvasH), g);
}

// Builds a symmetric outline that rises from the bottom edge to `top` at the middle of the canvas.
// A width of 210 leaves (240 - 210) / 2 = 15 units free on either side.
QPainterPath shoulders(qreal width, qreal top)
{
    QPainterPath path;
    const qreal left = (CanvasW - width) / 2;
    path.moveTo(left, CanvasH);
    path.cubicTo(left, top + 20, left + 30, top, CanvasW / 2, top);
    path.cubicTo(CanvasW - left - 30, top, CanvasW - left, top + 20, CanvasW - left, CanvasH);
    path.closeSubpath();
    return path;
}

void drawLabel(QPainter &p, const QString &text, const QRectF &box, qreal pixelSize, const QColor &colour)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    // The size is in canvas units and scales with the painter: 22 comes out as 11 pixels on a
    // 120x160 picture.
    f.setPixelSize(int(pixelSize));
    p.setFont(f);
    p.setPen(colour);
    p.drawText(box, Qt::AlignCenter, text);
}

void drawFace(QPainter &p, QRandomGenerator &rng, const Person &person)
{
    drawBackground(p, rng, false);

    const QColor skin = pick(rng, SkinTones);
    const QColor hair = pick(rng, HairColours);
    const QColor cloth = pick(rng, ClothColours);
    const qreal headW = range(rng, 104, 128);
    const qreal headH = range(rng, 136, 156);
    // The head is shifted up to 6 units sideways. Collar, neck, nose and mouth are placed from cx
    // to follow it, while the shoulders stay centred on the canvas.
    const qreal cx = CanvasW / 2 + range(rng, -6, 6);
    const qreal cy = 128;
    const QRectF head(cx - headW / 2, cy - headH / 2, headW, headH);

    // Long hair falls behind the head and the shoulders.
    if (person.female) {
        QPainterPath back;
        // Ends 24 to 64 units below the chin. This draw happens for women only, so the same seed
        // gives different later features when `female` changes.
        back.addRoundedRect(QRectF(head.left() - 14, head.top() - 6, headW + 28, headH + range(rng, 30, 70)), 40, 40);
        p.setPen(Qt::NoPen);
        p.setBrush(hair);
        p.drawPath(back);
    }

    // Set again outside the branch: a man's portrait skips the block above and would get outlines
    // from the painter's default pen.
    p.setPen(Qt::NoPen);
    p.setBrush(cloth);
    p.drawPath(shoulders(range(rng, 210, 236), 236));
    // Shirt collar: a light V under the neck.
    p.setBrush(rng.bounded(2) ? QColor(0xF4, 0xF4, 0xF4) : QColor(0xBF, 0xD7, 0xEA));
    QPolygonF collar;
    collar << QPointF(cx - 26, 238) << QPointF(cx + 26, 238) << QPointF(cx, 290);
    p.drawPolygon(collar);

    // The neck is a little darker than the face and painted before it, so that the chin overlaps
    // its top 20 units.
    p.setBrush(skin.darker(108));
    p.drawRect(QRectF(cx - 20, head.bottom() - 20, 40, 46));
    p.setBrush(skin);
    p.drawEllipse(head);
    // Ears.
    p.drawEllipse(QRectF(head.left() - 9, cy - 14, 18, 30));
    // An ear is centred on the side of the head: half of its 18 units stands out, the other half
    // merges with the skin.
    p.drawEllipse(QRectF(head.right() - 9, cy - 14, 18, 30));

    // Hair on top: a cap cut by the forehead line.
    p.setBrush(hair);
    QPainterPath cap;
    cap.moveTo(head.left() - 2, cy - 4);
    // The control points lie well above the curve. For a head 136 high, top is 60 and the peak is
    // 0.25 * 124 + 0.75 * 34 = 56.5, only 3.5 above the head.
    cap.cubicTo(head.left() - 4, head.top() - 26, head.right() + 4, head.top() - 26, head.right() + 2, cy - 4);
    const qreal fringe = head.top() + range(rng, 26, 44);
    cap.cubicTo(head.right() - 10, fringe - 20, cx + range(rng, -20, 20), fringe, head.left() + 6, fringe - 8);
    cap.closeSubpath();
    p.drawPath(cap);

    // Eyes, brows.
    const qreal eyeY = cy + range(rng, -6, 4);
    // In proportion to the head: 21.84 units from the centre for a width of 104, 26.88 for 128.
    const qreal eyeDx = headW * 0.21;
    const QColor iris = pick(rng, EyeColours);
    for (int side : {-1, 1}) {
        const QPointF c(cx + side * eyeDx, eyeY);
        // The first pass leaves the brow pen set, which would outline the second eye.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(c, 10, 6);
        p.setBrush(iris);
        p.drawEllipse(c, 5, 5);
        p.setBrush(Qt::black);
        p.drawEllipse(c, 2.2, 2.2);
        p.setPen(QPen(hair.darker(120), person.female ? 2.2 : 3.5, Qt::SolidLine, Qt::RoundCap));
        // The outer end of a brow sits a little lower.
        const qreal lift = range(rng, 12, 17);
        p.drawLine(QPointF(c.x() - 11, c.y() - lift + (side < 0 ? 3 : 0)),
                   QPointF(c.x() + 11, c.y() - lift + (side > 0 ? 3 : 0)));
    }

    // Nose and mouth.
    p.setPen(QPen(skin.darker(135), 2.2, Qt::SolidLine, Qt::RoundCap));
    // Without this the pupil's black brush would fill the open curves of nose and mouth.
    p.setBrush(Qt::NoBrush);
    QPainterPath nose;
    nose.moveTo(cx - 2, eyeY + 8);
    nose.quadTo(cx - 9, eyeY + 30, cx + 3, eyeY + 32);
    p.drawPath(nose);
    const qreal mouthY = eyeY + range(rng, 46, 54);
    const qreal smile = range(rng, -2, 10);
    QPainterPath mouth;
    mouth.moveTo(cx - 17, mouthY);
    // The middle of the curve moves by half of `smile`: 10 lowers it by 5 units, -2 raises it by 1
    // into a slight frown.
    mouth.quadTo(cx, mouthY + smile, cx + 17, mouthY);
    p.setPen(QPen(person.female ? QColor(0xB0, 0x3A, 0x48) : skin.darker(160), person.female ? 3.2 : 2.4,
                  Qt::SolidLine, Qt::RoundCap));
    p.drawPath(mouth);

    // Some wear glasses, some men a moustache.
    if (rng.bounded(3) == 0) {
        p.setPen(QPen(QColor(0x30, 0x30, 0x30), 2.4));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(cx - eyeDx - 15, eyeY - 11, 30, 22), 6, 6);
        p.drawRoundedRect(QRectF(cx + eyeDx - 15, eyeY - 11, 30, 22), 6, 6);
        // The bridge joins the inner edges of the lenses; with eyeDx 21.84 it is 2 * 21.84 - 30 =
        // 13.68 units long.
        p.drawLine(QPointF(cx - eyeDx + 15, eyeY - 2), QPointF(cx + eyeDx - 15, eyeY - 2));
    }
    // The last use of the generator in a face: a new feature that draws its numbers after this
    // leaves the existing features as they are.
    if (!person.female && rng.bounded(4) == 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(hair);
        QPainterPath m;
        m.moveTo(cx - 20, mouthY - 5);
        m.quadTo(cx, mouthY - 16, cx + 20, mouthY - 5);
        // The way back is a flatter curve, which leaves a crescent 3.5 units thick in the middle.
        m.quadTo(cx, mouthY - 9, cx - 20, mouthY - 5);
        p.drawPath(m);
    }

    // The initials on a band at the bottom, as on a pass photo.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 110));
    const QRectF band(0, CanvasH - 34, CanvasW, 34);
    p.drawRect(band);
    drawLabel(p, initials(person), band, 22, Qt::white);
}

void drawSilhouette(QPainter &p, QRandomGenerator &rng, const Person &person)
{
    drawBackground(p, rng, true);
    const QColor shade = QColor::fromHsv(rng.bounded(360), rng.bounded(20, 90), rng.bounded(35, 95));
    p.setPen(Qt::NoPen);
    // One shade serves shoulders, neck and head, so that they merge into a single figure.
    p.setBrush(shade);
    p.drawPath(shoulders(range(rng, 200, 236), 228));
    const qreal headW = range(rng, 100, 126);
    const qreal headH = range(rng, 128, 150);
    const QRectF head(CanvasW / 2 - headW / 2, 132 - headH / 2, headW, headH);
    p.drawRect(QRectF(CanvasW / 2 - 20, head.bottom() - 20, 40, 40));
    p.drawEllipse(head);
    // The initials go on the head here, light on a shade whose brightness is at most 94 of 255.
    drawLabel(p, initials(person), head, 44, QColor(0xF0, 0xF0, 0xF0));
}

} // namespace

QString initials(const Person &person)
{
    QString s;
    // at(0) needs a non-empty string. With both names empty the label is blank.
    if (!person.surname.isEmpty())
        s += person.surname.at(0).toUpper();
    if (!person.firstName.isEmpty())
        s += person.firstName.at(0).toUpper();
    return s;
}

QImage draw(const Person &person, const QSize &size)
{
    QImage img(size, QImage::Format_RGB32);
    // A new QImage has undefined pixels.
    img.fill(Qt::white);
    // The seed alone picks the features; the name only adds the initials.
    QRandomGenerator rng(quint32(person.seed) * 2654435761u + 17u);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Width and height scale separately, so a size that is not 3:4 stretches the picture: 240x240
    // squeezes it to 0.75 in height.
    p.scale(size.width() / CanvasW, size.height() / CanvasH);
    if (person.style == Style::Silhouette)
        drawSilhouette(p, rng, person);
    else
        drawFace(p, rng, person);
    // Painting must be finished before the image is handed out.
    p.end();
    return img;
}

QByteArray jpeg(const Person &person, const QSize &size, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    // On failure the result is empty, even if some bytes had already reached the buffer.
    if (!writer.write(draw(person, size)))
        return {};
    return bytes;
}

} // namespace FacePhoto
