#include "PictureBox.h"

#include "PlainText.h"

#include <QLabel>
#include <QPainter>

PictureBox::PictureBox(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void PictureBox::setPicture(const QPixmap &picture, QSize source)
{
    m_picture = picture;
    m_source = source.isEmpty() ? picture.size() : source;
    m_scaled = QPixmap();
    update();
}

void PictureBox::clearPicture()
{
    m_picture = QPixmap();
    m_source = QSize();
    m_scaled = QPixmap();
    update();
}

QSize PictureBox::box() const
{
    return rect().adjusted(m_margin, m_margin, -m_margin, -m_margin).size().expandedTo(QSize(0, 0));
}

QSize PictureBox::shownSize(QSize size) const
{
    const QSize room = box();
    if (!m_shrinkOnly || size.width() > room.width() || size.height() > room.height())
        size.scale(room, Qt::KeepAspectRatio);
    return size;
}

void PictureBox::paintAt(QPainter &p, const QRect &where)
{
    if (m_picture.isNull())
        return;
    const QRect room = where.adjusted(m_margin, m_margin, -m_margin, -m_margin);
    if (room.width() <= 0 || room.height() <= 0)
        return;
    const QSize size = shownSize(m_picture.size());
    // Scaled once per picture and size: a blinking background repaints
    // often. A picture decoded at the size shown is drawn as it is.
    if (size == m_picture.size())
        m_scaled = m_picture;
    else if (m_scaled.size() != size)
        m_scaled = m_picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QRect target(QPoint(0, 0), m_scaled.size());
    target.moveCenter(room.center());
    p.drawPixmap(target.topLeft(), m_scaled);
}

void PictureBox::paintEvent(QPaintEvent *)
{
    if (m_hostPainted)
        return;
    QPainter p(this);
    paintAt(p, rect());
}

namespace PictureTag {

void style(QLabel *tag)
{
    plainLabel(tag);
    QPalette pal = tag->palette();
    pal.setColor(QPalette::Window, Qt::yellow);
    pal.setColor(QPalette::WindowText, Qt::black);
    tag->setPalette(pal);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(10);
    tag->setFont(f);
}

} // namespace PictureTag
