#include "TcpProxy.h"

#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <vector>

// Lives in the proxy's thread; the test's thread reads its counters and
// pattern under the lock and runs everything else there.
class TcpProxyWorker : public QObject
{
public:
    TcpProxyWorker(const QString &host, quint16 port)
        : m_host(host)
        , m_port(port)
    {
    }

    struct Pipe
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray toUpstream; // sent before the target answered the connect
        QByteArray tail;       // the end of what the client sent, for a pattern split over reads
        bool swallowing = false;
    };

    void listen()
    {
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            qWarning("proxy: %s", qPrintable(m_server->errorString()));
        port = m_server->serverPort();
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *c = m_server->nextPendingConnection())
                accept(c);
        });
    }

    void cutAll()
    {
        const auto pipes = m_pipes;
        m_pipes.clear();
        for (const auto &p : pipes) {
            for (QTcpSocket *s : {p->client.data(), p->upstream.data()}) {
                if (s) {
                    s->disconnect(this);
                    s->abort();
                    s->deleteLater();
                }
            }
        }
    }

    quint16 port = 0; // set before the thread hands it out
    mutable QMutex mutex;
    QByteArray pattern; // lower case; empty when nothing is to be swallowed
    int swallowed = 0;
    int accepted = 0;
    QByteArray clientBytes;

private:
    void accept(QTcpSocket *client)
    {
        auto pipe = std::make_shared<Pipe>();
        pipe->client = client;
        auto *upstream = new QTcpSocket(this);
        pipe->upstream = upstream;
        client->setParent(this);
        m_pipes.push_back(pipe);
        {
            QMutexLocker lock(&mutex);
            ++accepted;
        }
        Pipe *p = pipe.get();
        connect(upstream, &QTcpSocket::connected, this, [p] {
            p->upstream->write(p->toUpstream);
            p->toUpstream.clear();
        });
        connect(client, &QTcpSocket::readyRead, this, [this, p] { fromClient(p); });
        connect(upstream, &QTcpSocket::readyRead, this, [p] {
            const QByteArray data = p->upstream->readAll();
            if (!p->swallowing && p->client)
                p->client->write(data);
        });
        // A pulled cable tells the client nothing, also not the server's end.
        connect(upstream, &QTcpSocket::disconnected, this, [this, p] {
            if (!p->swallowing)
                close(p);
        });
        connect(upstream, &QTcpSocket::errorOccurred, this, [this, p] {
            if (!p->swallowing && p->upstream->state() != QAbstractSocket::ConnectedState)
                close(p);
        });
        connect(client, &QTcpSocket::disconnected, this, [this, p] { close(p); });
        upstream->connectToHost(m_host, m_port);
        fromClient(p);
    }

    void fromClient(Pipe *p)
    {
        const QByteArray data = p->client->readAll();
        if (data.isEmpty())
            return;
        if (p->upstream && p->upstream->state() == QAbstractSocket::ConnectedState)
            p->upstream->write(data);
        else
            p->toUpstream += data;
        QMutexLocker lock(&mutex);
        if (clientBytes.size() < (1 << 20))
            clientBytes += data;
        if (p->swallowing || pattern.isEmpty())
            return;
        const QByteArray seen = (p->tail + data).toLower();
        if (seen.contains(pattern)) {
            p->swallowing = true;
            ++swallowed;
            pattern.clear();
        }
        p->tail = seen.right(pattern.size());
    }

    void close(Pipe *p)
    {
        for (auto it = m_pipes.begin(); it != m_pipes.end(); ++it) {
            if (it->get() != p)
                continue;
            const std::shared_ptr<Pipe> keep = *it;
            m_pipes.erase(it);
            for (QTcpSocket *s : {p->client.data(), p->upstream.data()}) {
                if (s) {
                    s->disconnect(this);
                    s->disconnectFromHost();
                    s->deleteLater();
                }
            }
            return;
        }
    }

    QString m_host;
    quint16 m_port;
    QTcpServer *m_server = nullptr;
    std::vector<std::shared_ptr<Pipe>> m_pipes;
};

namespace TestSupport {

TcpProxy::TcpProxy(const QString &targetHost, quint16 targetPort)
    : m_thread(new QThread)
    , m_worker(new TcpProxyWorker(targetHost, targetPort))
{
    m_worker->moveToThread(m_thread);
    m_thread->start();
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker] { w->listen(); }, Qt::BlockingQueuedConnection);
}

TcpProxy::~TcpProxy()
{
    QMetaObject::invokeMethod(
        m_worker,
        [w = m_worker] {
            w->cutAll();
            delete w;
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

quint16 TcpProxy::port() const
{
    return m_worker->port;
}

QString TcpProxy::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void TcpProxy::swallowAnswersAfter(const QByteArray &pattern)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->pattern = pattern.toLower();
}

int TcpProxy::swallowed() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->swallowed;
}

void TcpProxy::forward()
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->pattern.clear();
}

void TcpProxy::cutAll()
{
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker] { w->cutAll(); }, Qt::BlockingQueuedConnection);
}

int TcpProxy::accepted() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->accepted;
}

QByteArray TcpProxy::clientBytes() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->clientBytes;
}

} // namespace TestSupport
