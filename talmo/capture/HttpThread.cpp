#include "HttpThread.h"

#include "common/Clock.h"

#include "JpegFrame.h"

#include <QDateTime>

#include <algorithm>

namespace {

Http::Get snapshotRequest(const QString &url, const QString &user, const QString &password)
{
    Http::Get g;
    g.url = url.toUtf8();
    g.user = user;
    g.password = password;
    g.protocols = "http,https";
    g.connectMs = THttpThread::ConnectMs;
    g.transferMs = THttpThread::TransferMs;
    g.maxBytes = THttpThread::MaxBytes;
    return g;
}

} // namespace

THttpThread::THttpThread(int n, const QString &snapPass, const QString &usr, const QString &psw, QObject *parent,
                         int rate)
    : PollThread(snapshotRequest(snapPass, usr, psw), PauseMs, FailPauseMs, parent, 1000 / std::max(rate, 1))
    , NumThread(n)
    , m_rate(std::max(rate, 1))
{
}

THttpThread::~THttpThread()
{
    stopAndWait();
}

int THttpThread::secondOfYear(const QDateTime &at)
{
    return int(QDateTime(QDate(at.date().year(), 1, 1), QTime(0, 0)).secsTo(at));
}

bool THttpThread::SaveFrame(QByteArray *res, int *frameTime) const
{
    const QMutexLocker lock(&m_lock);
    if (m_picture.isEmpty())
        return false;
    *res = m_picture;
    if (frameTime)
        *frameTime = m_pictureTime;
    return true;
}

bool THttpThread::take(long status, QByteArray &body)
{
    // Only a whole JPEG replaces the picture: a camera's error page, a
    // cut-off transfer or anything else leaves the last good one.
    if (status != 200 || !JpegFrame::looksValid(body))
        return false;
    const qint64 now = Clock::currentSecsSinceEpoch();
    const int frameTime = secondOfYear(QDateTime::fromSecsSinceEpoch(now));
    {
        const QMutexLocker lock(&m_lock);
        m_picture = body;
        m_pictureTime = frameTime;
    }
    ++m_pictures;
    // The frame time counts seconds: the window hears of the first picture
    // of each second, later ones would tell it nothing new. The stop frame
    // reads the time kept with the picture, not these reports, which may
    // wait behind a backlog in the window thread's queue.
    if (now != m_reportedSecond) {
        m_reportedSecond = now;
        Q_EMIT frame(frameTime, NumThread);
    }
    return true;
}
