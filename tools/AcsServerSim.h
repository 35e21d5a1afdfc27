#pragma once

// The ACS server simulator: a real peer of the link library on the framed
// protocol of LinkProtocol.h. TalmoSim acs runs it standalone; tests run it
// in-process, usually in a thread of its own so that the library's blocking
// calls in the test's thread can be answered.
//
// Every public method may be called from any thread: it runs in the thread
// that owns the simulator (a blocking hand-over when called from elsewhere).
// The log may be read from any thread.
//
// What it answers (one Result per request, in order; Close gets none):
//   Hello      -> 1                 log {"got":"open","client":"talmo"}
//   Register   -> 1, 0 when refusing {"got":"register","name":"…","result":N}
//   Unregister -> 1                  {"got":"unregister","name":"…"}
//   Send 14 bytes (keep-alive type 6) -> 1, 0 when refusing
//                                    {"got":"keepalive","handle":N}
//   Send 301 bytes (ACS message) -> 1
//                                    {"got":"message","hex":…,"pkt":…,"ev":…,
//                                     "ob":…,"pobt":…,"su":…,"text":…,
//                                     "object":…,"door":…,"operator":…,"card":…}
//   Send of any other size or an unknown 14-byte message -> 0
//                                    {"got":"send","size":N,"hex":…}
//   Close      -> closes the connection {"got":"close","handle":N}
// "hex" is the whole message in lower-case hexadecimal; texts are decoded from
// Windows-1251, each up to its first zero byte; "card" is the card field's
// characters up to its first zero ("" for a zero card). Requests too short to
// carry a handle, frames of the server's own kinds and unknown kinds are
// dropped without an answer or a log entry.

#include "SimulatorServer.h"

#include "common/AcsMessage.h"
#include "netserv/LinkProtocol.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMutex>

#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;

class AcsServerSim : public SimulatorServer
{
    Q_OBJECT

public:
    explicit AcsServerSim(QObject *parent = nullptr);
    ~AcsServerSim() override;

    // "host:port" for a registration name ("[v6]:port" for IPv6).
    QString serverName() const;

    // An event to every registered link: an Event frame with a 301-byte ACS
    // message (date and time from `time`, seconds whole, EV = code, POBT =
    // door, SU = holder, text; the rest zero). Returns how many links got it.
    int sendEvent(quint16 code, quint16 door, qint32 holder, const QString &text,
                  const QDateTime &time = QDateTime::currentDateTime());
    // Closes every connection; new ones are still accepted.
    void dropAll();
    // While on, registrations and keep-alives are answered with 0.
    void setRefusing(bool on);
    bool isRefusing() const;
    // While on, connections are accepted and everything they send is
    // discarded unanswered and unlogged: a server that hangs.
    void setSilent(bool on);
    bool isSilent() const;
    // While on, every frame sent is preceded by bytes a peer must skip:
    // garbage, a frame with a bad checksum, an oversized length, Result and
    // Event frames of wrong sizes and a frame of an unknown kind.
    void setNoisy(bool on);
    // Raw bytes to every connection, for tests of a peer's decoder.
    void sendRaw(const QByteArray &bytes);

    int connectionCount() const;
    int registeredCount() const;

    // Everything logged so far, oldest first.
    QList<QJsonObject> log() const;
    void clearLog();

    // One log entry as its JSON line (no newline): compact UTF-8 with "got"
    // first and the other keys in the order of the table above.
    static QByteArray toLine(const QJsonObject &entry);

Q_SIGNALS:
    // Emitted in the simulator's thread for every log entry.
    void got(const QJsonObject &entry);

private:
    struct Connection;

    void onNewConnection() override;
    void onReadable(Connection *c);
    void onDisconnected(Connection *c);
    void handleFrame(Connection *c, const LinkProtocol::Frame &frame);
    void handleSend(Connection *c, const LinkProtocol::Bytes &message);
    void answer(Connection *c, qint32 result);
    void write(Connection *c, LinkProtocol::Kind kind, const LinkProtocol::Bytes &payload);
    void record(const QJsonObject &entry);
    // `graceful`: the client closed its link; what was written still goes.
    void remove(Connection *c, bool graceful = false);

    std::vector<std::unique_ptr<Connection>> m_connections;
    bool m_refusing = false;
    bool m_silent = false;
    bool m_noisy = false;
    mutable QMutex m_logMutex;
    QList<QJsonObject> m_log;
};
