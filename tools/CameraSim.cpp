/*
 * Serves a freshly drawn JPEG over HTTP, with modes that spoil, delay, withhold or inflate the
 * answer. Received bytes collect per connection; serve() cuts requests from them, take() chooses
 * the answer, and done() either closes or goes on with what is waiting. One answer at a time is
 * under way on a connection, so answers keep the order of the requests. Settings are changed in
 * the simulator's thread through runHere, while counters and the last request sit behind a mutex.
 * Many of these calls can end in the connection being freed, so callers leave it alone after
 * done() or remove().
 */
#include "CameraSim.h"

#include <QBuffer>
#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QMutexLocker>
#include <QPainter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace {

// Requests a client sends ahead while an answer is under way are kept up to
// this much; a client that sends more is cut off.
constexpr qsizetype MaxPendingBytes = 1024 * 1024;
// The Huge answer is written in chunks whenever less than this waits to go out.
constexpr qint64 StreamBacklog = 1024 * 1024;
// A chunk is added while less than 1 MiB waits, so filler writes leave less than 1.25 MiB in the
// socket's buffer.
constexpr qint64 StreamChunk = 256 * 1024;
constexpr int JpegQuality = 80;

// The path of a request target without query and fragment; the absolute form
// ("http://host/x.jpg") gives its path too.
QByteArray targetPath(const QByteArray &target)
{
    QByteArray path = target;
    const qsizetype scheme = path.indexOf("://");
    if (scheme > 0 && !path.startsWith('/')) {
        const qsizetype slash = path.indexOf('/', scheme + 3);
        path = slash < 0 ? QByteArray("/") : path.mid(slash);
    }
    for (const char stop : {'?', '#'}) {
        const qsizetype at = path.indexOf(stop);
        if (at >= 0)
            path.truncate(at);
    }
    return path;
}

// Bytes a JPEG decoder must refuse: text, then noise.
QByteArray garbage()
{
    QByteArray b("This is no picture.\n");
    // A fixed non-zero start gives the same bytes on each call; from zero the shifts would yield
    // zeros for ever.
    quint32 x = 0x2545F491;
    // The text takes 20 bytes, so 4076 bytes of noise follow.
    while (b.size() < 4096) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b += char(x & 0xFF);
    }
    return b;
}

} // namespace

// While busy is set, complete requests stay in the input buffer. While serving is set, the object
// must not be freed, since serve() is still using it.
struct CameraSim::Connection
{
    QTcpSocket *socket = nullptr;
    QTimer *delay = nullptr;  // the wait of a Slow answer
    QByteArray in;            // received, not yet taken up
    QByteArray held;          // the body of a Slow answer
    // Whether the delayed request was a HEAD: the body then supplies the Content-Length but is not
    // sent.
    bool heldHead = false;
    qint64 streamLeft = 0;    // filler of a Huge answer still to write
    bool busy = false;        // an answer is under way: later requests wait
    bool closeAfter = false;  // close once the answer under way is out
    bool closing = false;     // closed or closing: nothing more is read
    bool stalled = false;     // taken up while Silent: never answered again
    bool serving = false;     // inside serve()
    bool dropped = false;     // the peer went away while inside serve()
};


CameraSim::CameraSim(QObject *parent)
    : SimulatorServer(parent)
{
    m_clock.start();
}

// The disconnected slot would call remove() and change the list during the loop, so signals are
// cut before the abort.
CameraSim::~CameraSim()
{
    for (auto &c : m_connections) {
        c->socket->disconnect(this);
        c->delay->stop();
        c->socket->abort();
    }
}

// Both values change in one hand-over, so no request is checked against a new user with an old
// password.
void CameraSim::setCredentials(const QString &user, const QString &password)
{
    runHere([&] {
        m_user = user;
        m_password = password;
    });
}

// The limits themselves are allowed, and a refused size leaves the old one in force. A new size
// takes effect with the next picture, because the cached one no longer matches.
bool CameraSim::setSize(const QSize &size)
{
    if (size.width() < MinSide || size.height() < MinSide || size.width() > MaxSide || size.height() > MaxSide)
        return false;
    runHere([&] { m_size = size; });
    return true;
}

// Sets how long a drawn picture is reused. With 40, one drawn at 100 ms serves until 139 and is
// redrawn at 140; with 0 each request draws anew.
bool CameraSim::setFrameMs(int ms)
{
    if (ms < 0 || ms > MaxFrameMs)
        return false;
    runHere([&] { m_frameMs = ms; });
    return true;
}

QSize CameraSim::size() const
{
    QSize s;
    runHere([&] { s = m_size; });
    return s;
}

// Applies to requests taken up afterwards: a Slow answer already waiting keeps its delay, and a
// connection stalled by Silent stays stalled. A negative delay counts as 0, which answers at once.
void CameraSim::setMode(Mode mode, int slowMs)
{
    runHere([&] {
        m_mode = mode;
        m_slowMs = std::max(0, slowMs);
    });
}

CameraSim::Mode CameraSim::mode() const
{
    Mode m = Mode::Normal;
    runHere([&] { m = m_mode; });
    return m;
}

namespace {
// Serves the lookup in both directions, so a new mode needs its row here.
const struct
{
    CameraSim::Mode mode;
    const char *name;
} modeNames[] = {
    {CameraSim::Mode::Normal, "normal"},   {CameraSim::Mode::NotFound, "404"},  {CameraSim::Mode::Garbage, "garbage"},
    {CameraSim::Mode::Truncated, "truncated"}, {CameraSim::Mode::Slow, "slow"}, {CameraSim::Mode::Silent, "silent"},
    {CameraSim::Mode::Huge, "huge"},
};
} // namespace

// Matches the exact lower-case name; on failure *mode is left untouched.
bool CameraSim::modeFromName(const QString &name, Mode *mode)
{
    for (const auto &m : modeNames) {
        if (name == QLatin1String(m.name)) {
            *mode = m.mode;
            return true;
        }
    }
    return false;
}

QString CameraSim::modeName(Mode mode)
{
    for (const auto &m : modeNames) {
        if (m.mode == mode)
            return QLatin1String(m.name);
    }
    return {};
}

QString CameraSim::authName(Auth auth)
{
    return SimHttp::authName(auth);
}

int CameraSim::requestCount() const
{
    QMutexLocker lock(&m_countMutex);
    return m_requests;
}

// Counts connections accepted since the last reset, not those open now. After a reset it can be 0
// while an older connection is still being served.
int CameraSim::connectionCount() const
{
    QMutexLocker lock(&m_countMutex);
    return m_accepted;
}

CameraSim::Request CameraSim::lastRequest() const
{
    QMutexLocker lock(&m_countMutex);
    return m_last;
}

void CameraSim::resetCounts()
{
    QMutexLocker lock(&m_countMutex);
    m_requests = 0;
    m_accepted = 0;
    m_last = Request();
}

QByteArray CameraSim::toLine(const QJsonObject &entry)
{
    static const QStringList order = {QStringLiteral("got"), QStringLiteral("path"), QStringLiteral("auth"),
                                      QStringLiteral("status"), QStringLiteral("bytes")};
    return SimulatorServer::jsonLine(entry, order);
}

// The signal goes out after the mutex is released, so a directly connected slot may read the
// counters without deadlock.
void CameraSim::record(const Request &request)
{
    {
        QMutexLocker lock(&m_countMutex);
        ++m_requests;
        m_last = request;
    }
    Q_EMIT got({{QStringLiteral("got"), request.method},
                {QStringLiteral("path"), request.path},
                {QStringLiteral("auth"), authName(request.auth)},
                {QStringLiteral("status"), request.status},
                {QStringLiteral("bytes"), request.bytes}});
}

void CameraSim::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto c = std::make_unique<Connection>();
        c->socket = socket;
        // A child of the socket, so it is deleted together with it.
        c->delay = new QTimer(socket);
        c->delay->setSingleShot(true);
        // Never earlier than asked: clients measure their time-outs against it.
        c->delay->setTimerType(Qt::PreciseTimer);
        Connection *raw = c.get();
        m_connections.push_back(std::move(c));
        {
            QMutexLocker lock(&m_countMutex);
            ++m_accepted;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { serve(raw); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, raw] { pump(raw); });
        // If the peer vanishes while serve() is on the stack, removing here would free the object
        // under it; the flag leaves the removal to the end of serve().
        connect(socket, &QTcpSocket::disconnected, this, [this, raw] {
            if (raw->serving)
                raw->dropped = true;
            else
                remove(raw);
        });
        connect(raw->delay, &QTimer::timeout, this, [this, raw] {
            // Empties the held body before answering, since done() may free the connection.
            const QByteArray body = std::exchange(raw->held, QByteArray());
            answer(raw, 200, "image/jpeg", body, raw->heldHead);
            done(raw);
        });
        if (socket->bytesAvailable() > 0)
            serve(raw);
    }
}

// Stops the timer as well, so that no delayed answer fires with a pointer to the freed object.
void CameraSim::remove(Connection *c)
{
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [c](const auto &p) { return p.get() == c; });
    if (it == m_connections.end())
        return;
    std::unique_ptr<Connection> owned = std::move(*it);
    m_connections.erase(it);
    owned->socket->disconnect(this);
    owned->delay->stop();
    owned->socket->abort();
    owned->socket->deleteLater();
}

// Takes up the requests that have come in, in order, while no answer is
// under way.
void CameraSim::serve(Connection *c)
{
    if (c->serving)
        return;
    c->serving = true;
    // Read even when closing, so late input is discarded.
    const QByteArray bytes = c->socket->readAll();
    if (!c->closing) {
        c->in += bytes;
        // Stops at a Slow or Huge answer. With two requests in one read in Slow mode, the first
        // sets busy and the second waits in the buffer until the timer's done() calls serve()
        // again.
        while (!c->busy && !c->closing && !c->dropped) {
            const SimHttp::Request r = SimHttp::Request::take(c->in);
            if (r.outcome == SimHttp::Request::Incomplete)
                break;
            take(c, r);
        }
        // Checked after the loop, so it measures what is left over, not what was just consumed.
        if (c->in.size() > MaxPendingBytes)
            c->dropped = true;
    }
    // Cleared before remove(), which must be the last use of c.
    c->serving = false;
    if (c->dropped)
        remove(c);
}

// The order of the checks decides the answer: silence, a malformed request, credentials, method,
// path, then the mode. A wrong password on a missing path therefore gives 401, not 404. Paths that
// answer at once end in done(); the Slow and Huge ones return early because done() comes later or
// from elsewhere.
void CameraSim::take(Connection *c, const SimHttp::Request &r)
{
    Request q;
    q.method = r.outcome == SimHttp::Request::Ok ? QString::fromLatin1(r.method).toLower() : QStringLiteral("bad");
    q.path = QString::fromUtf8(r.target);
    q.auth = SimHttp::checkBasic(r, m_user, m_password);

    if (c->stalled || m_mode == Mode::Silent) {
        // Read and forgotten; nothing on this connection is answered again.
        c->stalled = true;
        // Readable requests still count while stalled; malformed input is dropped uncounted.
        if (r.outcome == SimHttp::Request::Ok)
            record(q);
        else
            c->in.clear();
        return;
    }

    // Records and sends a short text answer but does not finish it: the caller still has to reach
    // done().
    const auto plain = [&](int status, const QByteArray &extra = {}) {
        const QByteArray body = SimHttp::reason(status) + '\n';
        q.status = status;
        q.bytes = body.size();
        record(q);
        answer(c, status, "text/plain", body, q.method == QLatin1String("head"), extra);
    };

    if (r.outcome != SimHttp::Request::Ok) {
        // Set before answering because answer() derives the Connection header from it. After a
        // malformed request the start of the next one is unknown, so the buffer is dropped and the
        // connection closed.
        c->closeAfter = true;
        c->in.clear();
        plain(r.errorStatus());
        done(c);
        return;
    }
    c->closeAfter = !r.keepAlive;
    const bool head = r.method == "HEAD";
    // An empty user name switches the credential check off.
    if (!m_user.isEmpty() && q.auth != Auth::Good) {
        plain(401, "WWW-Authenticate: Basic realm=\"camera\"\r\n");
    } else if (!head && r.method != "GET") {
        plain(405, "Allow: GET, HEAD\r\n");
    } else if (m_mode == Mode::NotFound || !targetPath(r.target).toLower().endsWith(".jpg")) {
        // The query is ignored and so is case: "/Shot.JPG?w=1" passes, "/shot.png" does not.
        plain(404);
    } else if (m_mode == Mode::Huge) {
        q.status = 200;
        q.bytes = HugeBytes;
        record(q);
        startHuge(c, head);
        return;
    } else {
        QByteArray body = m_mode == Mode::Garbage ? garbage() : picture();
        // Cut before the length is announced, so the HTTP answer stays consistent and the picture
        // alone is damaged: 9001 bytes become 4500.
        if (m_mode == Mode::Truncated)
            body.truncate(body.size() / 2);
        q.status = 200;
        q.bytes = body.size();
        // Recorded before a Slow delay starts, so the request counts while its client is still
        // waiting.
        record(q);
        if (m_mode == Mode::Slow && m_slowMs > 0) {
            c->busy = true;
            c->held = body;
            c->heldHead = head;
            // Nothing has been sent yet: the headers wait along with the body.
            c->delay->start(m_slowMs);
            return;
        }
        answer(c, 200, "image/jpeg", body, head);
    }
    done(c);
}

void CameraSim::answer(Connection *c, int status, const QByteArray &contentType, const QByteArray &body, bool head,
                       const QByteArray &extraHeaders)
{
    QByteArray h = "HTTP/1.1 " + QByteArray::number(status) + ' ' + SimHttp::reason(status) + "\r\n";
    h += "Content-Type: " + contentType + "\r\n";
    // A HEAD answer announces the full body size too, although no body follows.
    h += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    h += "Cache-Control: no-cache\r\n";
    // Must consist of whole lines ending in CRLF, as in "Allow: GET, HEAD\r\n", or it would run
    // into the Connection header.
    h += extraHeaders;
    h += c->closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    if (!head)
        h += body;
    c->socket->write(h);
}

// The body begins with a real picture and goes on with zero bytes, so a client sees a plausible
// JPEG that does not end.
void CameraSim::startHuge(Connection *c, bool head)
{
    const QByteArray start = picture();
    QByteArray h = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + QByteArray::number(HugeBytes)
                   + "\r\nCache-Control: no-cache\r\n";
    h += c->closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    if (head) {
        c->socket->write(h);
        done(c);
        return;
    }
    h += start;
    c->socket->write(h);
    // The picture counts towards the announced total; ignoring it would send more than
    // Content-Length says.
    c->streamLeft = HugeBytes - start.size();
    // Set before pump(), which clears it through done() if it gets to the end.
    c->busy = true;
    pump(c);
}

// Writes filler of a Huge answer while little waits to go out.
void CameraSim::pump(Connection *c)
{
    // bytesWritten arrives for ordinary answers too; with no filler owed they must not reach
    // done() from here.
    if (c->streamLeft <= 0 || c->closing)
        return;
    static const QByteArray filler(StreamChunk, '\0');
    while (c->streamLeft > 0 && c->socket->bytesToWrite() < StreamBacklog) {
        // The last chunk is shorter: with 300 KiB left, 256 KiB go out and then 44.
        const qint64 n = std::min(c->streamLeft, StreamChunk);
        c->socket->write(filler.constData(), n);
        c->streamLeft -= n;
    }
    if (c->streamLeft == 0)
        done(c);
}

// An answer is out (or written to the socket's buffer): close when asked to,
// else go on with requests that came in meanwhile.
void CameraSim::done(Connection *c)
{
    c->busy = false;
    if (c->closeAfter) {
        // Set before disconnecting, so that serve() takes up no further request on this
        // connection.
        c->closing = true;
        // Disconnects at once when nothing is left to write; the connection
        // may be gone after this.
        c->socket->disconnectFromHost();
        return;
    }
    // Inside serve() its own loop carries on, which avoids recursion; after a timer or a finished
    // Huge answer, nothing else would restart it.
    if (!c->serving && !c->in.isEmpty())
        serve(c);
}

QByteArray CameraSim::picture()
{
    const qint64 now = m_clock.elapsed();
    // A cached picture is reused until it is too old or the size has changed.
    if (!m_frame.isEmpty() && m_frameSize == m_size && now - m_frameAt < m_frameMs)
        return m_frame;

    const QDateTime time = QDateTime::currentDateTime();
    const qint64 ms = time.toMSecsSinceEpoch();
    const int w = m_size.width();
    const int h = m_size.height();
    QImage image(m_size, QImage::Format_RGB32);
    {
        // Confined to the inner block so that painting has ended before the image is saved.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, h);
        sky.setColorAt(0, QColor(38, 58, 92));
        sky.setColorAt(1, QColor(120, 118, 104));
        p.fillRect(image.rect(), sky);
        p.fillRect(QRectF(0, h * 0.75, w, h * 0.25), QColor(70, 72, 70));

        // A bar sweeping across every 3 s and a ball going round every 2 s.
        const double bar = std::max(4.0, w / 20.0);
        // Starts and ends just outside the image. At width 640 the bar is 32 wide: x is -32 at 0
        // ms and 304, the middle, at 1500 ms.
        p.fillRect(QRectF(double(ms % 3000) / 3000.0 * (w + bar) - bar, 0, bar, h), QColor(230, 180, 40));
        const double angle = double(ms % 2000) / 2000.0 * 2 * std::numbers::pi;
        const double orbit = std::min(w, h) / 4.0;
        // At 640×480 the orbit is 120 and the radius 40, so the ball stays 80 pixels from the top
        // and bottom edges.
        const double radius = std::max(3.0, std::min(w, h) / 12.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 40, 40));
        p.drawEllipse(QPointF(w / 2.0 + orbit * std::cos(angle), h / 2.0 + orbit * std::sin(angle)), radius, radius);

        QFont font = p.font();
        font.setPixelSize(std::max(8, h / 14));
        font.setBold(true);
        p.setFont(font);
        // The number rises per drawing, not per request, so a reused picture shows the same one
        // again.
        const QString text = time.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("  #")
                             + QString::number(++m_frameNumber);
        const QRect box = p.fontMetrics().boundingRect(text).adjusted(-6, -4, 6, 4);
        // The text's bounding box starts above the baseline, so it is first moved to the origin
        // and then to the margin, (16, 12) at 640×480.
        const QRect at = box.translated(-box.topLeft() + QPoint(std::max(2, w / 40), std::max(2, h / 40)));
        p.fillRect(at, QColor(0, 0, 0, 160));
        p.setPen(Qt::white);
        p.drawText(at, Qt::AlignCenter, text);
    }
    QBuffer buffer(&m_frame);
    // Cleared while the buffer is still closed. Bodies held for Slow answers are unaffected,
    // because the byte array detaches from its copies.
    m_frame.clear();
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", JpegQuality);
    m_frameSize = m_size;
    // Uses the time taken before drawing, so the drawing itself counts towards the picture's age.
    m_frameAt = now;
    return m_frame;
}
