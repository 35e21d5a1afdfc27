/*
 * Parses HTTP/1.x requests from a receive buffer and checks Basic credentials. Request::take() is
 * meant to be called again as bytes arrive: it cuts a complete request with its body off the front
 * and leaves what follows for the next call. A failed request stays in the buffer, so another call
 * would meet it again; errorStatus() turns its outcome into the status to send. checkBasic() works
 * on the Authorization value that take() stored.
 */
#include "SimHttp.h"

#include <QList>

namespace SimHttp {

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

Request Request::take(QByteArray &in)
{
    Request r;
    // Empty lines before a request line are to be ignored.
    qsizetype start = 0;
    // Done before the search for the header end, as leading empty lines could otherwise pass for
    // it. mid() past the end is empty, which stops the loop.
    while (in.mid(start, 2) == "\r\n")
        start += 2;
    if (start > 0)
        in.remove(0, start);
    const qsizetype end = in.indexOf("\r\n\r\n");
    if (end < 0) {
        // Limits the headers even when their end never arrives.
        if (in.size() > MaxHeaderBytes)
            r.outcome = HeadersTooLarge;
        return r;
    }
    if (end > MaxHeaderBytes) {
        r.outcome = HeadersTooLarge;
        return r;
    }
    QList<QByteArray> lines;
    // Splits up to `end` without an empty last line: "GET / HTTP/1.1" with no headers has end 14,
    // gives one line and stops at 16.
    for (qsizetype at = 0; at <= end;) {
        qsizetype next = in.indexOf("\r\n", at);
        if (next < 0 || next > end)
            next = end;
        lines.append(in.mid(at, next - at));
        at = next + 2;
    }
    // Preset, so that the early returns below report a malformed request.
    r.outcome = Bad;
    for (const QByteArray &line : lines) {
        if (line.contains('\n') || line.contains('\r'))
            return r; // bare CR or LF
    }
    // Two spaces in a row give an extra empty part, so such a line is rejected.
    const QList<QByteArray> first = lines.first().split(' ');
    if (first.size() != 3 || first[0].isEmpty() || first[1].isEmpty() || !first[2].startsWith("HTTP/1."))
        return r;
    r.method = first[0];
    r.target = first[1];
    const bool http10 = first[2] == "HTTP/1.0";
    if (!http10 && first[2] != "HTTP/1.1")
        return r;
    QByteArray connection;
    qint64 bodyLength = 0;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // No folded lines, no space before the colon.
        if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t') || line.at(colon - 1) == ' ')
            return r;
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "connection") {
            // Repeated Connection headers are joined into one list; the leading comma only adds an
            // empty token.
            connection += ',' + value.toLower();
        } else if (name == "content-length") {
            bool ok = false;
            bodyLength = value.toLongLong(&ok);
            if (!ok || bodyLength < 0)
                return r;
        } else if (name == "transfer-encoding") {
            chunked = true;
        } else if (name == "authorization") {
            r.hasAuthorization = true;
            r.authorization = value;
        }
    }
    if (chunked) {
        r.outcome = Chunked;
        return r;
    }
    if (bodyLength > MaxRequestBody) {
        r.outcome = BodyTooLarge;
        return r;
    }
    // The 4 is the blank line's "\r\n\r\n": end 20 and a body of 5 need 29 bytes. The length was
    // capped above, so the sum cannot overflow.
    if (in.size() < end + 4 + bodyLength) {
        r.outcome = Incomplete;
        return r;
    }
    in.remove(0, end + 4 + bodyLength);
    QList<QByteArray> tokens = connection.split(',');
    for (QByteArray &t : tokens)
        t = t.trimmed();
    r.keepAlive = http10 ? tokens.contains("keep-alive") : !tokens.contains("close");
    r.outcome = Ok;
    return r;
}

int Request::errorStatus() const
{
    switch (outcome) {
    case HeadersTooLarge: return 431;
    case BodyTooLarge: return 413;
    case Chunked: return 501;
    // Also reached for Ok and Incomplete, so ask only after a failure.
    default: return 400;
    }
}

Auth checkBasic(const Request &r, const QString &user, const QString &password)
{
    if (!r.hasAuthorization)
        return Auth::None;
    bool good = user.isEmpty();
    const QList<QByteArray> parts = r.authorization.split(' ');
    if (!good && parts.size() == 2 && parts[0].compare("Basic", Qt::CaseInsensitive) == 0) {
        // Strict decoding fails on stray characters instead of skipping them. The whole
        // "user:password" is compared, so a password may contain colons.
        const auto decoded = QByteArray::fromBase64Encoding(parts[1], QByteArray::AbortOnBase64DecodingErrors);
        good = decoded && *decoded == (user + QLatin1Char(':') + password).toUtf8();
    }
    return good ? Auth::Good : Auth::Bad;
}

QString authName(Auth auth)
{
    switch (auth) {
    case Auth::None: return QStringLiteral("none");
    case Auth::Good: return QStringLiteral("good");
    case Auth::Bad: return QStringLiteral("bad");
    }
    return {};
}

} // namespace SimHttp
