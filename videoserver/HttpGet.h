#pragma once

// One HTTP GET on a video server, shared by the client's calls and the live
// picture. Internal to the library.

#include <QByteArray>
#include <QString>

#include <atomic>

#include <curl/curl.h>

namespace VideoServer::detail {

struct Get
{
    QString address;  // "host[:port]"
    QByteArray path;  // from "/" on, already encoded
    QString user;     // Basic credentials go along when not empty
    QString password;
    int timeoutMs = 0; // bound of the connection and of the whole transfer
    qint64 maxBytes = 0;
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

// Starts with FF D8 and ends with FF D9.
bool looksLikeJpeg(const QByteArray &b);

} // namespace VideoServer::detail
