#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

// The capture worker of one IP camera: in a thread of its own it asks the
// camera for its snapshot over HTTP again and again, keeps the newest picture
// that is a whole JPEG, and reports them by the signal `frame`, the first
// of each second.
class THttpThread : public QThread
{
    Q_OBJECT

public:
    // Bounds of one request: nothing a camera does keeps a worker longer.
    struct Limits
    {
        int connectMs = 3000;
        int transferMs = 5000;
        qint64 maxBytes = 16 * 1024 * 1024;
        int pauseMs = 5;       // after a picture
        int failPauseMs = 200; // after a failed request: a camera that is down is not hammered
    };

    // Credentials go with every request (Basic) only when `usr` is not empty.
    THttpThread(int n, const QString &snapPass, const QString &usr, const QString &psw, QObject *parent = nullptr);
    ~THttpThread() override;

    void setLimits(const Limits &limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }

    // A copy of the newest picture (JPEG bytes); false when there is none yet.
    bool SaveFrame(QByteArray *res) const;
    // Pictures kept since the start.
    qint64 pictures() const { return m_pictures; }
    // Asks the worker to stop; a request under way is cut off.
    void stop();

    const int NumThread;
    const QString SnapP;
    std::atomic<bool> FActive{true};

    // The second of the year of the local clock (frame times).
    static int secondOfYear(const QDateTime &at);

Q_SIGNALS:
    // A new picture was kept in a second of which none was reported yet
    // (frameTime: the second of the year). Queued to the receiver's thread.
    void frame(int frameTime, int worker);

protected:
    void run() override;

private:
    QString m_user;
    QString m_password;
    Limits m_limits;
    mutable QMutex m_lock; // guards m_picture
    QByteArray m_picture;
    std::atomic<qint64> m_pictures{0};
};
