#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

class QThread;
class TcpProxyWorker;

namespace TestSupport {

// A TCP proxy on a free loopback port that forwards each connection to a
// target, in a thread of its own so that blocking clients in the test's
// thread are served. It can play a pulled cable in the middle of a
// conversation: once a client has sent bytes holding a pattern, the server
// still gets them but nothing it answers reaches the client, and both
// connections stay open.
class TcpProxy
{
public:
    TcpProxy(const QString &targetHost, quint16 targetPort);
    ~TcpProxy();
    TcpProxy(const TcpProxy &) = delete;
    TcpProxy &operator=(const TcpProxy &) = delete;

    quint16 port() const;
    // "127.0.0.1:port".
    QString address() const;

    // The next connection whose client sends `pattern` (case-insensitive,
    // also split over several reads) gets no more answers from then on;
    // after it, connections are forwarded plainly again.
    void swallowAnswersAfter(const QByteArray &pattern);
    // Connections whose answers were swallowed so far.
    int swallowed() const;
    // Back to plain forwarding for connections that meet the pattern from now
    // on; those already swallowed stay so.
    void forward();
    // Closes every connection, both sides.
    void cutAll();
    // Connections accepted so far.
    int accepted() const;
    // What clients sent, in order of arrival (the first MiB), to see what a
    // driver puts on the wire.
    QByteArray clientBytes() const;

private:
    QThread *m_thread;
    TcpProxyWorker *m_worker;
};

} // namespace TestSupport
