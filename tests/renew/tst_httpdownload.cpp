// The download into a file: only a whole 200 answer (after redirects) leaves
// a file; refused, silent, stalled, dripping, endless, cut and failing answers
// leave none, keep a file already there, and say why.
#include "http/HttpGet.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// Answers each path with canned bytes; "hold" keeps the connection open
// without another byte, else it is closed after the bytes. After its bytes,
// an "endless" answer sends a body without end (up to a cap, so the test
// ends anyway), a "drip" one a byte every 100 ms.
class CannedServer : public QObject
{
public:
    enum Then { Close, Hold, Endless, Drip };
    struct Answer
    {
        QByteArray bytes;
        bool hold = false;
        Then then = Close;
    };
    QHash<QByteArray, Answer> answers;
    QByteArray lastRequest;
    qint64 sent = 0; // bytes of endless and dripping bodies
    static constexpr qint64 kEndlessCap = 256 * 1024 * 1024;

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QByteArray url(const QByteArray &path) const
    {
        return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort()) + path;
    }

    CannedServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Takes every connection waiting, as more than one may be pending when the signal is
            // handled.
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
            }
        });
    }

private:
    void serve(QTcpSocket *s)
    {
        QByteArray &request = m_requests[s];
        request += s->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        lastRequest = request;
        const QByteArray path = request.split(' ').value(1);
        request.clear();
        const Answer a = answers.value(path, {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"});
        if (a.bytes == "silent")
            return;
        s->write(a.bytes);
        if (a.then == Endless) {
            const QByteArray block(64 * 1024, 'e');
            const auto more = [this, s, block] {
                if (s->bytesToWrite() < 4 * block.size() && sent < kEndlessCap
                    && s->state() == QAbstractSocket::ConnectedState) {
                    s->write(block);
                    sent += block.size();
                }
            };
            connect(s, &QTcpSocket::bytesWritten, this, more);
            more();
        } else if (a.then == Drip) {
            auto *timer = new QTimer(s);
            connect(timer, &QTimer::timeout, this, [this, s] {
                if (s->state() == QAbstractSocket::ConnectedState) {
                    s->write("d");
                    ++sent;
                }
            });
            timer->start(100);
        } else if (!a.hold) {
            s->disconnectFromHost();
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_requests;
};

// The length announced is that of the full body. Its headers take 62 bytes for a body of 200000,
// so left(5000) of the answer carries 4938 body bytes and breaks its promise.
QByteArray ok(const QByteArray &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n"
        + body;
}

// A body of unknown length, ended by closing the connection.
QByteArray unsized()
{
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
}

} // namespace

Q_DECLARE_METATYPE(Http::Downloaded::Failure)
Q_DECLARE_METATYPE(CannedServer::Then)

class TestHttpDownload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Bounds set short for the test: 1 MB, and at least 1000 bytes a second
    // over 2 s, which a drip of 10 bytes a second is far below.
    void download_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<CannedServer::Then>("then");
        QTest::addColumn<Http::Downloaded::Failure>("failure");
        QTest::addColumn<long>("status");
        const QByteArray body(200000, 'z');
        using F = Http::Downloaded;
        using C = CannedServer;
        QTest::newRow("whole 200") << ok(body) << C::Close << F::None << 200L;
        QTest::newRow("redirected") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /good\r\nContent-Length: 0\r\n\r\n")
                                    << C::Close << F::None << 200L;
        QTest::newRow("redirect to another scheme")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n") << C::Close
            << F::Redirect << 302L;
        QTest::newRow("redirect loop") << QByteArray(
            "HTTP/1.1 302 Found\r\nLocation: /Talmo.zip\r\nContent-Length: 0\r\n\r\n")
                                       << C::Close << F::Redirect << 302L;
        QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnop") << C::Close
                             << F::Status << 404L;
        QTest::newRow("204 is no file") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << C::Close << F::Status
                                        << 204L;
        QTest::newRow("cut short") << ok(body).left(5000) << C::Close << F::Network << 200L;
        QTest::newRow("stalls after a part") << ok(body).left(5000) << C::Hold << F::TooSlow << 200L;
        QTest::newRow("never answers") << QByteArray("silent") << C::Hold << F::TooSlow << 0L;
        QTest::newRow("says it is too long")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9100000000\r\n\r\n") << C::Endless << F::TooLarge << 200L;
        QTest::newRow("endless body") << unsized() << C::Endless << F::TooLarge << 200L;
        QTest::newRow("drips") << unsized() << C::Drip << F::TooSlow << 200L;
    }
    void download()
    {
        QFETCH(QByteArray, answer);
        QFETCH(CannedServer::Then, then);
        QFETCH(Http::Downloaded::Failure, failure);
        QFETCH(long, status);
        CannedServer server;
        server.answers.insert("/Talmo.zip", {answer, then == CannedServer::Hold, then});
        server.answers.insert("/good", {ok(QByteArray(200000, 'z'))});
        QVERIFY(server.listen());
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Talmo.zip"));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier");
        }

        Http::Download d;
        d.url = server.url("/Talmo.zip");
        d.userAgent = "RenewTalmo";
        d.connectMs = 5000;
        d.stallMs = 2000;
        d.minBytesPerSecond = 1000;
        d.maxBytes = 1024 * 1024;
        std::atomic<qint64> seen{0};
        d.progress = [&](qint64 received, qint64) { seen = received; };
        std::atomic<bool> done{false};
        Http::Downloaded result;
        QElapsedTimer clock;
        clock.start();
        std::thread t([&] {
            result = Http::download(d, file);
            done = true;
        });
        // The server answers on this thread meanwhile.
        const bool ended = QTest::qWaitFor([&] { return done.load(); }, 60000);
        t.join();
        QVERIFY(ended);
        QVERIFY2(result.failure == failure, qPrintable(QString::number(result.failure) + u' ' + result.error));
        QCOMPARE(result.status, status);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), result.ok() ? QByteArray(200000, 'z') : QByteArray("earlier"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral("Talmo.zip")}));
        QVERIFY(server.lastRequest.contains("\r\nUser-Agent: RenewTalmo\r\n"));
        if (result.ok())
            QCOMPARE(seen.load(), 200000);
        else
            QVERIFY(!result.error.isEmpty());
        // The bound ends the transfer, not the sender: far less than it would send went.
        if (then == CannedServer::Endless)
            QVERIFY2(server.sent < CannedServer::kEndlessCap / 4, qPrintable(QString::number(server.sent)));
        // The rate rule, not the test's patience, ended the drip.
        if (then == CannedServer::Drip)
            QVERIFY2(clock.elapsed() < 40000, qPrintable(QString::number(clock.elapsed())));
    }
    void refusedAndCancelled()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Talmo.zip"));
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        Http::Download d;
        d.url = "http://127.0.0.1:" + QByteArray::number(port) + "/Talmo.zip";
        QCOMPARE(Http::download(d, file).failure, Http::Downloaded::Network);
        QVERIFY(!QFile::exists(file));

        const std::atomic<bool> cancel{true};
        d.cancel = &cancel;
        d.url = "http://127.0.0.1:1/Talmo.zip";
        QCOMPARE(Http::download(d, file).failure, Http::Downloaded::Cancelled);
        QVERIFY(!QFile::exists(file));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

// Without a GUI no display is needed, yet there is still an application object for the server's
// sockets.
QTEST_GUILESS_MAIN(TestHttpDownload)
#include "tst_httpdownload.moc"
