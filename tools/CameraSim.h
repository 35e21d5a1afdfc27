#pragma once

// The IP camera simulator: an HTTP/1.1 server over TCP that hands out JPEG
// snapshots, as the workstation's capture workers meet a camera. TalmoSim
// camera runs it standalone; tests run it in-process, in a thread of its own
// when the client in the test's thread blocks.
//
// Every public method may be called from any thread: settings are carried
// out in the thread that owns the simulator (a blocking hand-over when called
// from elsewhere); what it has received may be read from any thread. Drawing
// the pictures needs a QGuiApplication (for the fonts).
//
// What it answers, in this order of checks:
//   mode Silent           -> nothing at all (requests are read and logged);
//                            a connection that met it is never answered again
//   credentials set and the request lacks them (Basic)
//                         -> 401, WWW-Authenticate: Basic realm="camera"
//   a method other than GET or HEAD -> 405
//   mode NotFound, or a path not ending in ".jpg" (query aside) -> 404
//   else by mode, with Content-Type image/jpeg:
//     Normal    -> a fresh picture of the set size: a moving bar and ball,
//                  a frame counter and the time (HH:mm:ss.zzz)
//     Slow      -> the same, held back for the set delay
//     Garbage   -> bytes that are no JPEG
//     Truncated -> the first half of a picture (Content-Length says so: the
//                  HTTP answer is whole, the picture is not)
//     Huge      -> a picture followed by filler, HugeBytes in all, streamed
// Connections are persistent (HTTP/1.1) unless the request says
// "Connection: close" or is HTTP/1.0 without "Connection: keep-alive".
// Malformed requests get 400 (431 for headers over 32 KiB, 413 for bodies
// over 1 MiB, 501 for chunked request bodies) and the connection is closed.
//
// Every request is logged once when it is taken up, before its answer goes
// out: {"got":"get","path":"/snap.jpg?x=1","auth":"none","status":200,"bytes":N}
// got is the method in lower case ("bad" for a malformed request), path the
// request target as sent, auth "none" (no Authorization header), "good" (the
// right credentials, or any when none are set) or "bad", status 0 for no
// answer (Silent), bytes the length of the body announced.

#include "SimHttp.h"
#include "SimulatorServer.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QMutex>
#include <QSize>

#include <functional>
#include <memory>
#include <vector>


class CameraSim : public SimulatorServer
{
    Q_OBJECT

public:
    enum class Mode { Normal, NotFound, Garbage, Truncated, Slow, Silent, Huge };
    using Auth = SimHttp::Auth;

    // A request as logged.
    struct Request
    {
        QString method; // lower case; "bad" for a malformed request
        QString path;   // the request target as sent
        Auth auth = Auth::None;
        int status = 0; // 0: not answered (Silent)
        qint64 bytes = 0;
    };

    static constexpr qint64 HugeBytes = 64 * 1024 * 1024;
    static constexpr int MinSide = 16;
    static constexpr int MaxSide = 4096;
    // By default a picture is drawn at most this often; requests in between
    // get the last one.
    static constexpr int FrameMs = 40;
    static constexpr int MaxFrameMs = 24 * 3600 * 1000;

    explicit CameraSim(QObject *parent = nullptr);
    ~CameraSim() override;


    // An empty user turns the check off.
    void setCredentials(const QString &user, const QString &password);
    // False (and nothing changes) for sides outside MinSide..MaxSide.
    bool setSize(const QSize &size);
    QSize size() const;
    // `slowMs` is the delay of Slow; other modes ignore it.
    void setMode(Mode mode, int slowMs = 0);
    Mode mode() const;
    // How often a new picture is drawn at most (0 to MaxFrameMs; false and
    // nothing changes outside). A long interval serves one still picture, so
    // that the simulator's drawing does not weigh on a benchmark of its
    // clients.
    bool setFrameMs(int ms);

    // The names of TalmoSim camera --mode: normal, 404, garbage, truncated,
    // slow, silent, huge.
    static bool modeFromName(const QString &name, Mode *mode);
    static QString modeName(Mode mode);
    static QString authName(Auth auth);

    // Since the start or the last resetCounts().
    int requestCount() const;
    int connectionCount() const; // connections accepted
    Request lastRequest() const;
    void resetCounts();

    // One log entry as its JSON line (no newline): compact UTF-8, keys in the
    // order got, path, auth, status, bytes.
    static QByteArray toLine(const QJsonObject &entry);

Q_SIGNALS:
    // Emitted in the simulator's thread for every request.
    void got(const QJsonObject &entry);

private:
    struct Connection;

    void onNewConnection() override;
    void serve(Connection *c);
    void take(Connection *c, const SimHttp::Request &r);
    void answer(Connection *c, int status, const QByteArray &contentType, const QByteArray &body, bool head,
                const QByteArray &extraHeaders = {});
    void startHuge(Connection *c, bool head);
    void pump(Connection *c);
    void done(Connection *c);
    void record(const Request &request);
    void remove(Connection *c);
    QByteArray picture();

    std::vector<std::unique_ptr<Connection>> m_connections;

    // Settings, in the simulator's thread.
    QString m_user;
    QString m_password;
    QSize m_size{640, 480};
    Mode m_mode = Mode::Normal;
    int m_slowMs = 0;
    int m_frameMs = FrameMs;

    // The last picture drawn.
    QElapsedTimer m_clock;
    QByteArray m_frame;
    QSize m_frameSize;
    qint64 m_frameAt = 0;
    quint64 m_frameNumber = 0;

    mutable QMutex m_countMutex;
    int m_requests = 0;
    int m_accepted = 0;
    Request m_last;
};
