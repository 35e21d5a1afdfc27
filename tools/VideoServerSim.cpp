#include "VideoServerSim.h"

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

#include <algorithm>

namespace {

constexpr qsizetype MaxHeaderBytes = 32 * 1024;
constexpr qint64 MaxRequestBody = 1024 * 1024;
constexpr int JpegQuality = 80;

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Unknown";
    }
}

} // namespace

struct VideoServerSim::Connection
{
    QByteArray in; // received, not yet taken up
    bool closing = false;
};

VideoServerSim::VideoServerSim(QObject *parent)
    : SimulatorServer(parent)
    , m_senders{QStringLiteral("Вход"), QStringLiteral("Выход"), QStringLiteral("Стоянка")}
{
    m_clock.start();
}

VideoServerSim::~VideoServerSim()
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
        delete it.value();
    }
}

void VideoServerSim::setCredentials(const QString &user, const QString &password)
{
    runHere([&] {
        m_user = user;
        m_password = password;
    });
}

void VideoServerSim::setSenders(const QStringList &names)
{
    runHere([&] { m_senders = names; });
}

QStringList VideoServerSim::senders() const
{
    QStringList s;
    runHere([&] { s = m_senders; });
    return s;
}

bool VideoServerSim::setSize(const QSize &size)
{
    if (size.width() < MinSide || size.height() < MinSide || size.width() > MaxSide || size.height() > MaxSide)
        return false;
    runHere([&] { m_size = size; });
    return true;
}

void VideoServerSim::setFailing(bool on)
{
    runHere([&] { m_failing = on; });
}

int VideoServerSim::requestCount() const
{
    QMutexLocker lock(&m_countMutex);
    return m_requests;
}

QString VideoServerSim::lastPath() const
{
    QMutexLocker lock(&m_countMutex);
    return m_lastPath;
}

int VideoServerSim::lastStatus() const
{
    QMutexLocker lock(&m_countMutex);
    return m_lastStatus;
}

void VideoServerSim::resetCounts()
{
    QMutexLocker lock(&m_countMutex);
    m_requests = 0;
    m_lastPath.clear();
    m_lastStatus = 0;
}

void VideoServerSim::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_connections.insert(socket, new Connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            delete m_connections.take(socket);
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0)
            serve(socket);
    }
}

void VideoServerSim::serve(QTcpSocket *socket)
{
    Connection *c = m_connections.value(socket);
    if (!c)
        return;
    const QByteArray bytes = socket->readAll();
    if (c->closing)
        return;
    c->in += bytes;
    while (!c->closing && takeOne(socket, *c)) {
    }
    if (c->closing) {
        c->in.clear();
        // Disconnects once the answer is out; `c` may be gone after this.
        socket->disconnectFromHost();
    }
}

bool VideoServerSim::takeOne(QTcpSocket *socket, Connection &c)
{
    QByteArray &in = c.in;
    // Empty lines before a request line are to be ignored.
    while (in.startsWith("\r\n"))
        in.remove(0, 2);
    const auto bad = [&](int status) {
        c.closing = true;
        answer(socket, true, status, "bad", {}, "none", "text/plain", reason(status) + '\n');
        return false;
    };
    const qsizetype end = in.indexOf("\r\n\r\n");
    if (end < 0)
        return in.size() > MaxHeaderBytes ? bad(431) : false;
    if (end > MaxHeaderBytes)
        return bad(431);

    const QList<QByteArray> lines = in.left(end).split('\n');
    QList<QByteArray> clean;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (i + 1 < lines.size()) {
            if (!line.endsWith('\r'))
                return bad(400); // a bare LF
            line.chop(1);
        }
        if (line.contains('\r'))
            return bad(400); // a bare CR
        clean.append(line);
    }
    const QList<QByteArray> first = clean.first().split(' ');
    if (first.size() != 3 || first[0].isEmpty() || first[1].isEmpty()
        || (first[2] != "HTTP/1.1" && first[2] != "HTTP/1.0")) {
        return bad(400);
    }
    const QByteArray method = first[0];
    const QByteArray target = first[1];
    const bool http10 = first[2] == "HTTP/1.0";
    QByteArray connection;
    QByteArray authorization;
    bool hasAuthorization = false;
    qint64 bodyLength = 0;
    for (qsizetype i = 1; i < clean.size(); ++i) {
        const QByteArray &line = clean[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t') || line.at(colon - 1) == ' ')
            return bad(400);
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "connection") {
            connection += ',' + value.toLower();
        } else if (name == "content-length") {
            bool ok = false;
            bodyLength = value.toLongLong(&ok);
            if (!ok || bodyLength < 0)
                return bad(400);
        } else if (name == "transfer-encoding") {
            return bad(501);
        } else if (name == "authorization") {
            hasAuthorization = true;
            authorization = value;
        }
    }
    if (bodyLength > MaxRequestBody)
        return bad(413);
    if (in.size() < end + 4 + bodyLength)
        return false; // the body is still coming
    in.remove(0, end + 4 + bodyLength);

    QList<QByteArray> tokens = connection.split(',');
    for (QByteArray &t : tokens)
        t = t.trimmed();
    const bool close = http10 ? !tokens.contains("keep-alive") : tokens.contains("close");

    QByteArray authState = "none";
    if (hasAuthorization) {
        bool good = m_user.isEmpty();
        const QList<QByteArray> parts = authorization.split(' ');
        if (!good && parts.size() == 2 && parts[0].compare("Basic", Qt::CaseInsensitive) == 0) {
            const auto decoded = QByteArray::fromBase64Encoding(parts[1], QByteArray::AbortOnBase64DecodingErrors);
            good = decoded && *decoded == (m_user + QLatin1Char(':') + m_password).toUtf8();
        }
        authState = good ? "good" : "bad";
    }

    QByteArray path = target;
    const qsizetype query = path.indexOf('?');
    if (query >= 0)
        path.truncate(query);
    const auto plain = [&](int status, const QByteArray &extra = {}) {
        answer(socket, close, status, method, target, authState, "text/plain", reason(status) + '\n', extra);
    };
    if (m_failing) {
        plain(500);
    } else if (!m_user.isEmpty() && authState != "good") {
        plain(401, "WWW-Authenticate: Basic realm=\"video\"\r\n");
    } else if (method != "GET" && method != "HEAD") {
        plain(405, "Allow: GET, HEAD\r\n");
    } else if (path == "/senders" || path == "/senders/") {
        QByteArray body;
        for (const QString &name : std::as_const(m_senders))
            body += name.toUtf8() + '\n';
        answer(socket, close, 200, method, target, authState, "text/plain; charset=utf-8", body);
    } else if (path.startsWith("/senders/") && path.endsWith("/snapshot.jpg")) {
        const QByteArray encoded = path.mid(9, path.size() - 9 - 13);
        const QString sender = QString::fromUtf8(QByteArray::fromPercentEncoding(encoded));
        if (encoded.contains('/') || !m_senders.contains(sender))
            plain(404);
        else
            answer(socket, close, 200, method, target, authState, "image/jpeg", picture(sender));
    } else {
        plain(404);
    }
    if (close)
        c.closing = true;
    return !close;
}

void VideoServerSim::answer(QTcpSocket *socket, bool close, int status, const QByteArray &method,
                            const QByteArray &target, const QByteArray &authState, const QByteArray &contentType,
                            const QByteArray &body, const QByteArray &extraHeaders)
{
    const bool head = method == "HEAD";
    {
        QMutexLocker lock(&m_countMutex);
        ++m_requests;
        m_lastPath = QString::fromUtf8(target);
        m_lastStatus = status;
    }
    Q_EMIT got({{QStringLiteral("got"), QString::fromLatin1(method).toLower()},
                {QStringLiteral("path"), QString::fromUtf8(target)},
                {QStringLiteral("auth"), QString::fromLatin1(authState)},
                {QStringLiteral("status"), status},
                {QStringLiteral("bytes"), qint64(body.size())}});

    QByteArray h = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    h += "Content-Type: " + contentType + "\r\n";
    h += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    h += "Cache-Control: no-cache\r\n";
    h += extraHeaders;
    h += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    if (!head)
        h += body;
    socket->write(h);
}

QByteArray VideoServerSim::picture(const QString &sender)
{
    const QDateTime time = QDateTime::currentDateTime();
    const qint64 ms = time.toMSecsSinceEpoch();
    const int w = m_size.width();
    const int h = m_size.height();
    QImage image(m_size, QImage::Format_RGB32);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, h);
        sky.setColorAt(0, QColor(30, 70, 60));
        sky.setColorAt(1, QColor(110, 120, 100));
        p.fillRect(image.rect(), sky);
        p.fillRect(QRectF(0, h * 0.7, w, h * 0.3), QColor(64, 64, 70));

        // A bar sweeping across every 4 s: successive pictures differ.
        const double bar = std::max(4.0, w / 16.0);
        p.fillRect(QRectF(double(ms % 4000) / 4000.0 * (w + bar) - bar, h * 0.7, bar, h * 0.3),
                   QColor(230, 200, 60));

        QFont font = p.font();
        font.setPixelSize(std::max(8, h / 12));
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, h / 4, w, h / 4), Qt::AlignCenter, sender);

        font.setPixelSize(std::max(8, h / 16));
        p.setFont(font);
        const QString text = time.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("  #")
                             + QString::number(++m_frameNumber);
        const QRect box = p.fontMetrics().boundingRect(text).adjusted(-6, -4, 6, 4);
        const QRect at = box.translated(-box.topLeft() + QPoint(std::max(2, w / 40), std::max(2, h / 40)));
        p.fillRect(at, QColor(0, 0, 0, 160));
        p.drawText(at, Qt::AlignCenter, text);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", JpegQuality);
    return jpeg;
}
