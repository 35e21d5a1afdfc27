#include "LiveView.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QEvent>
#include <QImageReader>
#include <QPainter>

namespace VideoServer::detail {

LiveFetcher::LiveFetcher(const Get &get, QObject *parent)
    : QThread(parent)
    , m_get(get)
{
    globalInit();
    m_multi = curl_multi_init();
    m_get.cancel = &m_stop;
    m_get.multi = m_multi;
}

LiveFetcher::~LiveFetcher()
{
    stop();
    wait();
    if (m_multi)
        curl_multi_cleanup(m_multi);
}

void LiveFetcher::setViewSize(const QSize &size)
{
    const QMutexLocker lock(&m_lock);
    m_viewSize = size;
}

void LiveFetcher::stop()
{
    m_stop = true;
    if (m_multi)
        curl_multi_wakeup(m_multi);
}

void LiveFetcher::run()
{
    if (!m_multi)
        return;
    CURL *curl = curl_easy_init();
    if (!curl)
        return;
    while (!m_stop) {
        long status = 0;
        QByteArray body;
        QString error;
        bool shown = false;
        if (get(curl, m_get, &status, &body, &error) && status == 200 && looksLikeJpeg(body)) {
            QBuffer buffer(&body);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, "jpeg");
            QSize view;
            {
                const QMutexLocker lock(&m_lock);
                view = m_viewSize;
            }
            // Decoded no larger than the view: the JPEG decoder scales while
            // it decodes.
            const QSize size = reader.size();
            if (size.isValid() && view.isValid() && !view.isEmpty()
                && (size.width() > view.width() || size.height() > view.height())) {
                reader.setScaledSize(size.scaled(view, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
            }
            const QImage image = reader.read();
            if (!image.isNull()) {
                Q_EMIT picture(image);
                shown = true;
            }
        }
        // The pause, cut short by stop() only.
        QDeadlineTimer pause(shown ? PauseMs : FailPauseMs);
        while (!m_stop && !pause.hasExpired())
            curl_multi_poll(m_multi, nullptr, 0, int(qMax<qint64>(1, pause.remainingTime())), nullptr);
    }
    curl_easy_cleanup(curl);
}

LiveView::LiveView(QWidget *target, const Get &get)
    : QWidget(target)
    , m_fetcher(get)
{
    setObjectName(QStringLiteral("liveView"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(target->rect());
    target->installEventFilter(this);
    m_fetcher.setViewSize(target->size() * target->devicePixelRatioF());
    connect(&m_fetcher, &LiveFetcher::picture, this, &LiveView::showPicture, Qt::QueuedConnection);
    QWidget::show();
    m_fetcher.start();
}

LiveView::~LiveView()
{
    m_fetcher.stop();
    m_fetcher.wait();
}

bool LiveView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        m_fetcher.setViewSize(size() * devicePixelRatioF());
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

} // namespace VideoServer::detail
