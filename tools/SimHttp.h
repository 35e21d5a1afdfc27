#pragma once

// The HTTP/1.x server side the camera and video server simulators share:
// taking one request off a connection's input, the reason phrases, and the
// check of Basic credentials.

#include <QByteArray>
#include <QString>

namespace SimHttp {

constexpr qsizetype MaxHeaderBytes = 32 * 1024;
constexpr qint64 MaxRequestBody = 1024 * 1024;

QByteArray reason(int status);

// One request taken off the front of a connection's input.
struct Request
{
    enum Outcome { Incomplete, Ok, Bad, HeadersTooLarge, BodyTooLarge, Chunked };
    Outcome outcome = Incomplete;
    QByteArray method;
    QByteArray target;
    bool keepAlive = true;
    bool hasAuthorization = false;
    QByteArray authorization;

    // Empty lines before the request line are dropped; a whole request
    // (with its body) is removed from `in`, a malformed one is left there.
    // Incomplete: wait for more. Bare CR or LF, folded headers, a space
    // before a colon or a bad request line are Bad; headers over
    // MaxHeaderBytes, a body over MaxRequestBody or a chunked one have
    // their own outcomes.
    static Request take(QByteArray &in);
    // The error answer of an outcome other than Ok and Incomplete:
    // 400, 431, 413 or 501.
    int errorStatus() const;
};

enum class Auth { None, Good, Bad };

// None without an Authorization header; Good for the right Basic
// credentials, or any when no user is set; Bad otherwise.
Auth checkBasic(const Request &r, const QString &user, const QString &password);
// "none", "good", "bad".
QString authName(Auth auth);

} // namespace SimHttp
