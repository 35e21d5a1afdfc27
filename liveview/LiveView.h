#pragma once

// The window's side of a live picture (command 10 with a widget): a child
// widget laid over the target that shows the feed's newest picture, centred
// and with its proportions kept. A client shows live pictures once it is
// given LiveView::make (Client::setLiveView).

#include <QImage>
#include <QWidget>

namespace VideoServer {

class LiveFeed;

class LiveView : public QWidget
{
    Q_OBJECT

public:
    // Covers `target` (its child) until deleted, with the feed's pictures.
    LiveView(QWidget *target, LiveFeed *feed);

    // The maker a Client takes: the view of `feed` in `target`, a widget.
    static QObject *make(QObject *target, LiveFeed *feed);

    // Pictures shown so far.
    int pictures() const { return m_pictures; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showPicture(const QImage &image);

    LiveFeed *m_feed;
    QImage m_image;
    int m_pictures = 0;
};

} // namespace VideoServer
