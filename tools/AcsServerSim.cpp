#include "AcsServerSim.h"

#include "common/Cp1251.h"

#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

using namespace LinkProtocol;

// Held by unique_ptr so that its address stays the same when the vector grows: the socket's slots
// capture the raw pointer. The socket is not owned here and has to be released separately.
struct AcsServerSim::Connection
{
    QTcpSocket *socket = nullptr;
    Decoder decoder;
    // Follows the latest Register or Unregister and decides whether sendEvent reaches this link.
    bool registered = false;
    // Set by a Close frame. Frames behind it in the same read stay undecoded, and onReadable
    // removes the connection after its loop.
    bool closing = false;
};

namespace {

QByteArray toQByteArray(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

// A field without a zero byte is taken whole: "AB\0C" gives "AB", "ABCD" gives "ABCD".
QString cString(const QByteArray &field)
{
    const qsizetype zero = field.indexOf('\0');
    return QString::fromLatin1(zero >= 0 ? field.left(zero) : field);
}

// Malformed bytes a peer's decoder must skip. No valid 4-byte Result frame
// may hide in here: the peer would take it for an answer.
QByteArray noise()
{
    // Ends in a lone T right before the "TL" of the next piece, so a decoder has to find the
    // header at the second T.
    QByteArray n("garbage\xFFT");
    // A header whose length is over the limit.
    n += QByteArray("TL\x10\xFF\xFF", 5);
    // A Result frame with its checksum spoilt.
    QByteArray bad = toQByteArray(encode(Kind::Result, {1, 0, 0, 0}));
    // XOR with a non-zero constant changes whatever value the last byte has, so the checksum
    // cannot match by chance.
    bad[bad.size() - 1] = char(bad.back() ^ 0x5A);
    n += bad;
    // Valid frames the peer must not take: Results of wrong sizes, an Event
    // of the wrong size, a kind nobody knows.
    n += toQByteArray(encode(Kind::Result, {1, 0, 0}));
    // With the three-byte Result before it, this brackets the valid payload size of four from both
    // sides.
    n += toQByteArray(encode(Kind::Result, {1, 0, 0, 0, 0}));
    // One byte short of a whole message: the nearest wrong size.
    n += toQByteArray(encode(Kind::Event, Bytes(AcsMessage::Size - 1, 0x41)));
    n += toQByteArray(encode(uint8_t(99), {1, 0, 0, 0}));
    n += "TTL";
    return n;
}

} // namespace

AcsServerSim::AcsServerSim(QObject *parent)
    : SimulatorServer(parent)
{
}

// Without the disconnect, abort() would run onDisconnected, which erases from the list this loop
// is walking.
AcsServerSim::~AcsServerSim()
{
    for (auto &c : m_connections) {
        c->socket->disconnect(this);
        c->socket->abort();
    }
}

QString AcsServerSim::serverName() const
{
    return address();
}
// The message is encoded once and the same payload goes to each registered link. The lambda may
// use locals by reference because runHere blocks until it has run, which also makes the count
// final on return. Silent mode does not hold events back.
int AcsServerSim::sendEvent(quint16 code, quint16 door, qint32 holder, const QString &text, const QDateTime &time)
{
    AcsMessage m;
    m.setTime(time);
    m.ev = code;
    m.pobt = door;
    m.su = holder;
    m.text = text;
    const QByteArray bytes = m.toBytes();
    const Bytes payload(bytes.begin(), bytes.end());
    int sent = 0;
    runHere([&] {
        for (auto &c : m_connections) {
            if (c->registered && !c->closing) {
                write(c.get(), Kind::Event, payload);
                ++sent;
            }
        }
    });
    return sent;
}

void AcsServerSim::dropAll()
{
    runHere([&] {
        // Aborting emits disconnected at once; take the list out first.
        auto dropped = std::move(m_connections);
        m_connections.clear();
        for (auto &c : dropped) {
            // The slots hold raw pointers to Connections that die with the local list, so they are
            // cut before anything else happens to the socket.
            c->socket->disconnect(this);
            c->socket->abort();
            c->socket->deleteLater();
        }
    });
}

// Links registered earlier stay registered and keep receiving events; the switch affects the
// answers to later requests.
void AcsServerSim::setRefusing(bool on)
{
    runHere([&] { m_refusing = on; });
}

bool AcsServerSim::isRefusing() const
{
    bool on = false;
    runHere([&] { on = m_refusing; });
    return on;
}

void AcsServerSim::setSilent(bool on)
{
    runHere([&] { m_silent = on; });
}

bool AcsServerSim::isSilent() const
{
    bool on = false;
    runHere([&] { on = m_silent; });
    return on;
}

void AcsServerSim::setNoisy(bool on)
{
    runHere([&] { m_noisy = on; });
}

// Reaches unregistered links too, and adds neither framing nor noise.
void AcsServerSim::sendRaw(const QByteArray &bytes)
{
    runHere([&] {
        for (auto &c : m_connections)
            c->socket->write(bytes);
    });
}

int AcsServerSim::connectionCount() const
{
    int n = 0;
    runHere([&] { n = int(m_connections.size()); });
    return n;
}

int AcsServerSim::registeredCount() const
{
    int n = 0;
    runHere([&] { n = int(std::count_if(m_connections.begin(), m_connections.end(),
                                          [](const auto &c) { return c->registered; })); });
    return n;
}

// Takes the mutex instead of handing over to the simulator's thread, so a reader does not wait for
// that thread's event loop.
QList<QJsonObject> AcsServerSim::log() const
{
    QMutexLocker lock(&m_logMutex);
    return m_log;
}

void AcsServerSim::clearLog()
{
    QMutexLocker lock(&m_logMutex);
    m_log.clear();
}

QByteArray AcsServerSim::toLine(const QJsonObject &entry)
{
    static const QStringList order = {
        QStringLiteral("got"),  QStringLiteral("client"), QStringLiteral("name"),   QStringLiteral("result"),
        QStringLiteral("handle"), QStringLiteral("size"), QStringLiteral("hex"),    QStringLiteral("pkt"),
        QStringLiteral("ev"),   QStringLiteral("ob"),     QStringLiteral("pobt"),   QStringLiteral("su"),
        QStringLiteral("text"), QStringLiteral("object"), QStringLiteral("door"),   QStringLiteral("operator"),
        QStringLiteral("card")};
    return SimulatorServer::jsonLine(entry, order);
}

// The lock ends before the signal: a directly connected slot may call log() or clearLog(), which
// would deadlock on the non-recursive mutex if it were still held.
void AcsServerSim::record(const QJsonObject &entry)
{
    {
        QMutexLocker lock(&m_logMutex);
        m_log.append(entry);
    }
    Q_EMIT got(entry);
}

void AcsServerSim::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Answers and events leave at once, as the server's do.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto c = std::make_unique<Connection>();
        c->socket = socket;
        Connection *raw = c.get();
        m_connections.push_back(std::move(c));
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { onReadable(raw); });
        connect(socket, &QTcpSocket::disconnected, this, [this, raw] { onDisconnected(raw); });
        // Bytes may have come with the connection.
        if (socket->bytesAvailable() > 0)
            onReadable(raw);
    }
}

void AcsServerSim::onReadable(Connection *c)
{
    const QByteArray bytes = c->socket->readAll();
    if (m_silent || c->closing)
        return;
    c->decoder.feed(reinterpret_cast<const uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
    while (!c->closing) {
        const auto frame = c->decoder.next();
        if (!frame)
            break;
        handleFrame(c, *frame);
    }
    if (c->closing)
        remove(c, true);
}

// May be called for a connection that is already gone, so c is compared by address before it is
// dereferenced. Reading the remaining bytes can meet a Close and remove c, hence the second
// lookup.
void AcsServerSim::onDisconnected(Connection *c)
{
    // Close usually arrives together with the end of the stream.
    const bool known = std::any_of(m_connections.begin(), m_connections.end(),
                                   [c](const auto &p) { return p.get() == c; });
    if (!known)
        return;
    if (c->socket->bytesAvailable() > 0) {
        onReadable(c);
        if (std::none_of(m_connections.begin(), m_connections.end(), [c](const auto &p) { return p.get() == c; }))
            return;
    }
    remove(c);
}

void AcsServerSim::remove(Connection *c, bool graceful)
{
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [c](const auto &p) { return p.get() == c; });
    if (it == m_connections.end())
        return;
    std::unique_ptr<Connection> owned = std::move(*it);
    m_connections.erase(it);
    owned->socket->disconnect(this);
    if (graceful && owned->socket->state() == QAbstractSocket::ConnectedState) {
        // What was written goes out first, then the end of the stream: the
        // client reads every event sent before its close was taken.
        QTcpSocket *socket = owned->socket;
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        return;
    }
    owned->socket->abort();
    owned->socket->deleteLater();
}

// Each case records before it answers, so a peer that has its Result can already find the entry in
// the log.
void AcsServerSim::handleFrame(Connection *c, const Frame &frame)
{
    const auto request = parseHandleAndData(frame.payload);
    if (!request)
        return;
    switch (Kind(frame.kind)) {
    case Kind::Hello: {
        const QByteArray client = toQByteArray(request->data);
        record({{QStringLiteral("got"), QStringLiteral("open")},
                {QStringLiteral("client"), QString::fromUtf8(client)}});
        answer(c, 1);
        break;
    }
    case Kind::Register: {
        const QString name = Cp1251::toUnicode(toQByteArray(request->data));
        const qint32 result = m_refusing ? 0 : 1;
        // Updated before record(), so a slot on got() sees the new registration state. A refused
        // Register also cancels an earlier successful one.
        c->registered = result > 0;
        record({{QStringLiteral("got"), QStringLiteral("register")},
                {QStringLiteral("name"), name},
                {QStringLiteral("result"), result}});
        answer(c, result);
        break;
    }
    case Kind::Unregister: {
        const QString name = Cp1251::toUnicode(toQByteArray(request->data));
        // Answered with 1 even while refusing or when the link was not registered.
        c->registered = false;
        record({{QStringLiteral("got"), QStringLiteral("unregister")}, {QStringLiteral("name"), name}});
        answer(c, 1);
        break;
    }
    case Kind::Send:
        handleSend(c, request->data);
        break;
    case Kind::Close:
        // A Close carrying data is ignored and the connection stays open.
        if (!request->data.empty())
            return;
        record({{QStringLiteral("got"), QStringLiteral("close")}, {QStringLiteral("handle"), request->handle}});
        c->registered = false;
        c->closing = true;
        break;
    default:
        // The server's own kinds and unknown ones: not requests.
        break;
    }
}

// Tries the keep-alive form first, then the ACS message, and answers 0 for what neither parser
// accepts. Refusing affects keep-alives here but not messages, and a refused keep-alive leaves the
// registration as it was.
void AcsServerSim::handleSend(Connection *c, const Bytes &data)
{
    const QByteArray message = toQByteArray(data);
    qint32 handle = 0;
    if (keepAliveHandle(message, &handle)) {
        record({{QStringLiteral("got"), QStringLiteral("keepalive")}, {QStringLiteral("handle"), handle}});
        answer(c, m_refusing ? 0 : 1);
        return;
    }
    AcsMessage m;
    if (AcsMessage::fromBytes(message, &m)) {
        record({{QStringLiteral("got"), QStringLiteral("message")},
                {QStringLiteral("hex"), QString::fromLatin1(message.toHex())},
                {QStringLiteral("pkt"), m.pktType},
                {QStringLiteral("ev"), m.ev},
                {QStringLiteral("ob"), m.ob},
                {QStringLiteral("pobt"), m.pobt},
                {QStringLiteral("su"), m.su},
                {QStringLiteral("text"), m.text},
                {QStringLiteral("object"), m.objectName},
                {QStringLiteral("door"), m.doorName},
                {QStringLiteral("operator"), m.operatorText},
                {QStringLiteral("card"), cString(m.card)}});
        answer(c, 1);
        return;
    }
    record({{QStringLiteral("got"), QStringLiteral("send")},
            {QStringLiteral("size"), int(message.size())},
            {QStringLiteral("hex"), QString::fromLatin1(message.toHex())}});
    answer(c, 0);
}

void AcsServerSim::answer(Connection *c, qint32 result)
{
    Bytes payload;
    putInt32(payload, result);
    write(c, Kind::Result, payload);
}

// Answers and events both pass through here, so noise precedes either kind; the real frame comes
// last.
void AcsServerSim::write(Connection *c, Kind kind, const Bytes &payload)
{
    if (m_noisy)
        c->socket->write(noise());
    c->socket->write(toQByteArray(encode(kind, payload)));
}
