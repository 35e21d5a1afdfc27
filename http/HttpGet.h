#pragma once

// One HTTP GET on libcurl, a thread that runs GETs for callers that must not
// wait, and a thread that asks for the same thing again and again: the camera
// workers and the video server client share them.

#include <QByteArray>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <curl/curl.h>

namespace Http {

struct Get
{
    QByteArray url;
    QString user; // Basic credentials go along when not empty
    QString password;
    QByteArray protocols = "http"; // the schemes allowed, as libcurl names them
    int connectMs = 2000;          // bound of the connection
    int transferMs = 2000;         // bound of the whole transfer
    qint64 maxBytes = 16 * 1024 * 1024;
    // With both set, the transfer runs on `multi` and is cut off as soon as
    // `cancel` is true and curl_multi_wakeup(multi) was called.
    const std::atomic<bool> *cancel = nullptr;
    CURLM *multi = nullptr;
};

// libcurl's global set-up, once per process, before any handle is made.
void globalInit();

// `curl` is reused for its open connections; its options start afresh.
// False with `error` set when no HTTP answer came; otherwise `status` is the
// HTTP status and `body` the answer's body.
bool get(CURL *curl, const Get &g, long *status, QByteArray *body, QString *error);

// A download streamed into a file: the body goes to a hidden file beside
// `fileName` (".fetch-XXXXXX"), renamed into place only when the answer (after
// the redirects libcurl follows, to the same schemes only) is 200 and came
// whole; otherwise no file is left. The connection is bounded by `connectMs`;
// a transfer slower than `minBytesPerSecond` for `stallMs` is given up, so one
// that drips ends too; a body longer than `maxBytes` ends the transfer at the
// bound. `progress` (may be empty) is called with the bytes received and the
// expected total (0 when unknown); `cancel` ends it.
struct Download
{
    QByteArray url;
    QByteArray protocols = "http,https";
    QByteArray userAgent; // sent when not empty
    int connectMs = 15000;
    int stallMs = 30000;
    long minBytesPerSecond = 1024;
    qint64 maxBytes = qint64(1024) * 1024 * 1024;
    std::function<void(qint64 received, qint64 total)> progress;
    const std::atomic<bool> *cancel = nullptr;
};

struct Downloaded
{
    enum Failure {
        None,
        File,        // the file could not be made or written
        Status,      // an answer other than 200 (`status`)
        Redirect,    // a redirect refused: another scheme, or too many
        Certificate, // the server's certificate was not accepted
        TimedOut,    // no connection within connectMs
        TooSlow,     // slower than minBytesPerSecond for stallMs
        TooLarge,    // longer than maxBytes
        Cancelled,
        Network // anything else on the way
    };
    Failure failure = None;
    long status = 0; // the last HTTP status seen, 0 when none came
    QString error;   // what went wrong, in libcurl's or the system's words
    bool ok() const { return failure == None; }
};

Downloaded download(const Download &d, const QString &fileName);

// Runs GETs at once on a thread of its own, all on one multi handle: a
// transfer waiting for a silent server holds up none of the others, and a
// cut-off ends a transfer at once. For callers that must not wait.
class GetThread final : public QThread
{
    Q_OBJECT

public:
    // In the thread, once the transfer has ended: `answered` false with
    // `error` set when no HTTP answer came; otherwise the HTTP status and body.
    using Done = std::function<void(bool answered, long status, const QByteArray &body, const QString &error)>;

    explicit GetThread(QObject *parent = nullptr);
    // Cuts off every transfer and waits for the thread; no `done` runs after.
    ~GetThread() override;

    // Safe from any thread; `done` runs exactly once unless cut off first,
    // and must not call cutOff(). The id names the transfer to cutOff(); 0
    // when libcurl could not be set up (`done` never runs).
    quint64 add(const Get &get, Done done);
    // Safe from any thread: the transfer is cut off. Once this returns, its
    // `done` neither runs nor will run (a `done` under way is waited for).
    void cutOff(quint64 id);

private:
    struct Job;

    void run() override;
    void complete(Job &job, bool answered, long status, const QByteArray &body, const QString &error);

    CURLM *m_multi;                            // its transfers, woken up by add(), cutOff() and the end
    QMutex m_lock;                             // guards the four below
    std::vector<std::unique_ptr<Job>> m_added; // not yet taken by the thread
    QSet<quint64> m_live;                      // added, neither ended nor cut off
    quint64 m_lastId = 0;
    bool m_stop = false;
    // Held while a `done` runs: cutOff() waits for it.
    QMutex m_doneLock;
};

// Asks for `get` again and again until stopped, each answer handed to
// take(); pauses after each request, shorter after a good answer. With a
// period, a good answer's pause lasts at least until `periodMs` after that
// request began, so the requests come at most once a period however fast
// the server answers. A stop cuts off a transfer under way and a pause at
// once.
class PollThread : public QThread
{
    Q_OBJECT

public:
    PollThread(const Get &get, int pauseMs, int failPauseMs, QObject *parent = nullptr, int periodMs = 0);
    ~PollThread() override;

    // Safe from any thread.
    void stop();
    // Stops and waits for the thread's end. A subclass's destructor calls it
    // first: take() must not run on a half-destroyed object.
    void stopAndWait();
    // Requests ended since the start, answered or failed.
    qint64 requests() const { return m_requests; }

protected:
    // In the thread, for every HTTP answer (status, body); true when it was
    // a good one.
    virtual bool take(long status, QByteArray &body) = 0;

private:
    void run() override;

    Get m_get;
    int m_pauseMs;
    int m_failPauseMs;
    int m_periodMs;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_requests{0};
    CURLM *m_multi; // its transfers, woken up by stop()
};

} // namespace Http
