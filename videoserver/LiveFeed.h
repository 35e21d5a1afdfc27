#pragma once

#include "http/HttpGet.h"

#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QSize>

namespace VideoServer {

// Starts with FF D8 and ends with FF D9.
bool looksLikeJpeg(const QByteArray &b);

// The live picture of a channel (command 10 with a widget): the sender's
// newest picture fetched again and again by a thread of its own, decoded no
// larger than the view that shows it. A child of the target widget, so that
// it ends with it; its view, made on the windows' side (Client::setLiveView),
// ends with it.
class LiveFeed : public Http::PollThread
{
    Q_OBJECT

public:
    // Pause after a picture, and after a request that gave none.
    static constexpr int PauseMs = 40;
    static constexpr int FailPauseMs = 500;

    LiveFeed(QObject *target, const Http::Get &get);
    ~LiveFeed() override;

    // The object showing the pictures, taken away with the feed.
    void setView(QObject *view) { m_view = view; }
    // The size the pictures are decoded to fit (kept proportions); from any
    // thread.
    void setViewSize(const QSize &size);

Q_SIGNALS:
    // Sent in the feed's own thread.
    void picture(const QImage &image);

protected:
    bool take(long status, QByteArray &body) override;

private:
    mutable QMutex m_lock; // guards m_viewSize
    QSize m_viewSize;
    QPointer<QObject> m_view;
};

} // namespace VideoServer
