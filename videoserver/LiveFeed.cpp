#include "LiveFeed.h"

#include <QBuffer>
#include <QImageReader>

namespace VideoServer {

bool looksLikeJpeg(const QByteArray &b)
{
    return b.size() >= 4 && quint8(b[0]) == 0xFF && quint8(b[1]) == 0xD8 && quint8(b[b.size() - 2]) == 0xFF
           && quint8(b[b.size() - 1]) == 0xD9;
}

LiveFeed::LiveFeed(QObject *target, const Http::Get &get)
    : PollThread(get, PauseMs, FailPauseMs, target)
{
}

LiveFeed::~LiveFeed()
{
    stopAndWait();
    delete m_view.data();
}

void LiveFeed::setViewSize(const QSize &size)
{
    const QMutexLocker lock(&m_lock);
    m_viewSize = size;
}

bool LiveFeed::take(long status, QByteArray &body)
{
    if (status != 200 || !looksLikeJpeg(body))
        return false;
    QBuffer buffer(&body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    QSize view;
    {
        const QMutexLocker lock(&m_lock);
        view = m_viewSize;
    }
    // Decoded no larger than the view: the JPEG decoder scales while it decodes.
    const QSize size = reader.size();
    if (size.isValid() && view.isValid() && !view.isEmpty()
        && (size.width() > view.width() || size.height() > view.height())) {
        reader.setScaledSize(size.scaled(view, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    const QImage image = reader.read();
    if (image.isNull())
        return false;
    Q_EMIT picture(image);
    return true;
}

} // namespace VideoServer
