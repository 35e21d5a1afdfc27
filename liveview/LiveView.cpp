#include "LiveView.h"

#include "videoserver/LiveFeed.h"

#include <QEvent>
#include <QPainter>

namespace VideoServer {

LiveView::LiveView(QWidget *target, LiveFeed *feed)
    : QWidget(target)
    , m_feed(feed)
{
    setObjectName(QStringLiteral("liveView"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(target->rect());
    target->installEventFilter(this);
    m_feed->setViewSize(target->size() * target->devicePixelRatioF());
    connect(m_feed, &LiveFeed::picture, this, &LiveView::showPicture, Qt::QueuedConnection);
    QWidget::show();
}

QObject *LiveView::make(QObject *target, LiveFeed *feed)
{
    auto *widget = qobject_cast<QWidget *>(target);
    return widget ? new LiveView(widget, feed) : nullptr;
}

bool LiveView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        m_feed->setViewSize(size() * devicePixelRatioF());
    }
    return QWidget::eventFilter(watched, event);
}

void LiveView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_image.isNull())
        return;
    QRect target(QPoint(), m_image.size().scaled(size(), Qt::KeepAspectRatio));
    target.moveCenter(rect().center());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, m_image);
}

void LiveView::showPicture(const QImage &image)
{
    m_image = image;
    ++m_pictures;
    update();
}

} // namespace VideoServer
