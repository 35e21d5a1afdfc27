#pragma once

// The live picture of a channel (command 10 with a widget): a child widget
// laid over the target that shows the sender's newest picture, centred and
// with its proportions kept, fetched again and again by a thread of its own.
// Internal to the library.

#include "http/HttpGet.h"

#include <QImage>
#include <QMutex>
#include <QSize>
#include <QThread>
#include <QWidget>

namespace VideoServer::detail {

// Starts with FF D8 and ends with FF D9.
bool looksLikeJpeg(const QByteArray &b);

class LiveFetcher : public Http::PollThread
{
    Q_OBJECT

public:
    // Pause after a picture, and after a request that gave none.
    static constexpr int PauseMs = 40;
    static constexpr int FailPauseMs = 500;

    explicit LiveFetcher(const Http::Get &get, QObject *parent = nullptr);
    ~LiveFetcher() override;

    // The size the pictures are decoded to fit (kept proportions).
    void setViewSize(const QSize &size);

Q_SIGNALS:
    void picture(const QImage &image);

protected:
    bool take(long status, QByteArray &body) override;

private:
    mutable QMutex m_lock; // guards m_viewSize
    QSize m_viewSize;
};

class LiveView : public QWidget
{
    Q_OBJECT

public:
    // Covers `target` (its child) until deleted; fetching starts at once.
    LiveView(QWidget *target, const Http::Get &get);
    ~LiveView() override;

    // Pictures shown so far.
    int pictures() const { return m_pictures; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showPicture(const QImage &image);

    LiveFetcher m_fetcher;
    QImage m_image;
    int m_pictures = 0;
};

} // namespace VideoServer::detail
