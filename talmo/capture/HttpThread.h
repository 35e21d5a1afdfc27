#pragma once

#include "http/HttpGet.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <atomic>

// The capture worker of one IP camera: in a thread of its own it asks the
// camera for its snapshot over HTTP at its pace, keeps the newest picture
// that is a whole JPEG, and reports them by the signal `frame`, the first
// of each second.
class THttpThread : public Http::PollThread
{
    Q_OBJECT

public:
    // Bounds of one request: nothing a camera does keeps a worker longer.
    static constexpr int ConnectMs = 3000;
    static constexpr int TransferMs = 5000;
    static constexpr qint64 MaxBytes = 16 * 1024 * 1024;
    static constexpr int PauseMs = 5;       // after a picture
    static constexpr int FailPauseMs = 200; // after a failed request: a camera that is down is not hammered
    // Requests a second at most: a picture of the last tenth of a second is
    // as good for a stop frame as one of the last milliseconds, and a
    // camera asked without rest spends itself (and a core of ours) on it.
    static constexpr int DefaultRate = 10;

    // Credentials go with every request (Basic) only when `usr` is not empty.
    // `rate` (requests a second, 1 at least) paces the requests from the
    // start of one to the start of the next.
    THttpThread(int n, const QString &snapPass, const QString &usr, const QString &psw, QObject *parent = nullptr,
                int rate = DefaultRate);
    ~THttpThread() override;

    int rate() const { return m_rate; }

    // A copy of the newest picture (JPEG bytes) and, when asked, its frame
    // time, read together; false when there is none yet.
    bool SaveFrame(QByteArray *res, int *frameTime = nullptr) const;
    // Pictures kept since the start.
    qint64 pictures() const { return m_pictures; }

    const int NumThread;

    // The second of the year of the local clock (frame times).
    static int secondOfYear(const QDateTime &at);

Q_SIGNALS:
    // A new picture was kept in a second of which none was reported yet
    // (frameTime: the second of the year). Queued to the receiver's thread.
    void frame(int frameTime, int worker);

protected:
    bool take(long status, QByteArray &body) override;

private:
    const int m_rate;
    mutable QMutex m_lock; // guards m_picture and m_pictureTime
    QByteArray m_picture;
    int m_pictureTime = 0; // its frame time
    std::atomic<qint64> m_pictures{0};
    qint64 m_reportedSecond = -1; // in the worker's thread
};
