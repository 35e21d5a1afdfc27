#pragma once

// The video server simulator: the integrated video server of the ACS as the
// workstation's video client meets it, an HTTP/1.1 server over TCP.
// TalmoSim video runs it standalone; tests run it in-process, in a thread of
// its own when the client in the test's thread blocks.
//
// Every public method may be called from any thread: settings are carried
// out in the thread that owns the simulator (a blocking hand-over when called
// from elsewhere); the request log may be read from any thread. Drawing the
// pictures needs a QGuiApplication (for the fonts).
//
// What it answers, in this order of checks:
//   failing                          -> 500 to everything
//   credentials set and the request lacks them (Basic)
//                                    -> 401, WWW-Authenticate: Basic realm="video"
//   a method other than GET or HEAD  -> 405
//   GET /senders                     -> 200, text/plain; charset=utf-8, the
//                                       sender names, one per line (UTF-8)
//   GET /senders/NAME/snapshot.jpg   -> 200, image/jpeg, a fresh picture of
//                                       the set size showing the sender's
//                                       name, a moving bar, a frame counter
//                                       and the time; NAME is percent-decoded
//                                       UTF-8; an unknown sender gets 404
//   anything else                    -> 404
// The query of a request target is ignored. Connections are persistent
// (HTTP/1.1) unless the request says "Connection: close" or is HTTP/1.0
// without "Connection: keep-alive". A malformed request gets 400 (431 for
// headers over 32 KiB, 413 for a body over 1 MiB, 501 for a chunked body)
// and the connection is closed.
//
// Every request is logged when it is answered, in the camera simulator's
// form: {"got":"get","path":"/senders","auth":"none","status":200,"bytes":N}
// (got "bad" for a malformed request; auth none, good or bad; bytes the
// body's length).

#include "SimHttp.h"
#include "SimulatorServer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QMutex>
#include <QSize>
#include <QStringList>

#include <functional>

class QTcpSocket;

class VideoServerSim : public SimulatorServer
{
    Q_OBJECT

public:
    static constexpr int MinSide = 16;
    static constexpr int MaxSide = 4096;

    explicit VideoServerSim(QObject *parent = nullptr);
    ~VideoServerSim() override;


    // An empty user turns the check off.
    void setCredentials(const QString &user, const QString &password);
    // Default: Вход, Выход, Стоянка.
    void setSenders(const QStringList &names);
    QStringList senders() const;
    // False (and nothing changes) for sides outside MinSide..MaxSide.
    bool setSize(const QSize &size);
    // While on, every request gets 500.
    void setFailing(bool on);

    // Since the start or the last resetCounts().
    int requestCount() const;
    // The request target of the last request as sent.
    QString lastPath() const;
    // 0 before the first answer.
    int lastStatus() const;
    void resetCounts();

Q_SIGNALS:
    // Emitted in the simulator's thread for every request.
    void got(const QJsonObject &entry);

private:
    struct Connection;

    void onNewConnection() override;
    void serve(QTcpSocket *socket);
    // Takes one request off the front of `c`'s input; false when it is not
    // complete yet or the connection is to close.
    bool takeOne(QTcpSocket *socket, Connection &c);
    void answer(QTcpSocket *socket, bool close, int status, const QByteArray &method, const QByteArray &target,
                const QByteArray &authState, const QByteArray &contentType, const QByteArray &body,
                const QByteArray &extraHeaders = {});
    QByteArray picture(const QString &sender);

    QHash<QTcpSocket *, Connection *> m_connections;

    // Settings, in the simulator's thread.
    QString m_user;
    QString m_password;
    QStringList m_senders;
    QSize m_size{640, 480};
    bool m_failing = false;

    QElapsedTimer m_clock;
    quint64 m_frameNumber = 0;

    mutable QMutex m_countMutex;
    int m_requests = 0;
    QString m_lastPath;
    int m_lastStatus = 0;
};
