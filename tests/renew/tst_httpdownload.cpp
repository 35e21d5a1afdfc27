// The download into a file: only a whole 200 answer (after redirects) leaves
// a file; refused, silent, stalled, cut and failing answers leave none and
// keep a file already there.
#include "HttpGet.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// Answers each path with canned bytes; "hold" keeps the connection open
// without another byte, else it is closed after the bytes.
class CannedServer : public QObject
{
public:
    struct Answer
    {
        QByteArray bytes;
        // False unless given, so an answer of bytes alone is closed after sending.
        bool hold = false;
    };
    QHash<QByteArray, Answer> answers;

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
        // A request may arrive in pieces, so they are gathered per socket until the blank line
        // that ends the headers.
        QByteArray &request = m_requests[s];
        request += s->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        // The second word of the request line: "GET /good HTTP/1.1" gives "/good".
        const QByteArray path = request.split(' ').value(1);
        const Answer a = answers.value(path, {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"});
        // A marker, not bytes to send: the connection stays open without an answer, whatever hold
        // says.
        if (a.bytes == "silent")
            return;
        s->write(a.bytes);
        // Closes only after the pending bytes are written, so a cut answer still delivers its
        // whole part.
        if (!a.hold)
            s->disconnectFromHost();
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

} // namespace

class TestHttpDownload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void download_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("hold");
        QTest::addColumn<bool>("written");
        // The status expected even where no file is written: 200 for a body that breaks off, since
        // its status line had arrived, and 0 when nothing came.
        QTest::addColumn<long>("status");
        const QByteArray body(200000, 'z');
        QTest::newRow("whole 200") << ok(body) << false << true << 200L;
        // The status reported is that of the last answer, not the 302.
        QTest::newRow("redirected") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /good\r\nContent-Length: 0\r\n\r\n")
                                    << false << true << 200L;
        QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnop") << false << false
                             << 404L;
        QTest::newRow("204 is no file") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << false << 204L;
        QTest::newRow("cut short") << ok(body).left(5000) << false << false << 200L;
        // The same bytes as the row above, but the connection stays open, so only the stall limit
        // can end the download.
        QTest::newRow("stalls after a part") << ok(body).left(5000) << true << false << 200L;
        QTest::newRow("never answers") << QByteArray("silent") << true << false << 0L;
    }
    void download()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, hold);
        QFETCH(bool, written);
        QFETCH(long, status);
        CannedServer server;
        server.answers.insert("/Talmo.zip", {answer, hold});
        server.answers.insert("/good", {ok(QByteArray(200000, 'z'))});
        QVERIFY(server.listen());
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Talmo.zip"));
        {
            // The block closes the file, and so flushes it, before the download begins.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier");
        }

        Http::Download d;
        d.url = server.url("/Talmo.zip");
        d.connectMs = 5000;
        d.stallMs = 1000;
        // Atomic because the download runs on another thread than the checks.
        std::atomic<qint64> seen{0};
        d.progress = [&](qint64 received, qint64) { seen = received; };
        std::atomic<bool> done{false};
        bool result = false;
        // Starts at a value no row expects, so a download that leaves the status unset fails, also
        // in the row expecting 0.
        long got = -1;
        QString error;
        // The call blocks, so it gets a thread of its own. result, got and error are plain
        // variables and may be read only after the join.
        std::thread t([&] {
            result = Http::download(d, file, &got, &error);
            done = true;
        });
        // The server answers on this thread meanwhile.
        const bool ended = QTest::qWaitFor([&] { return done.load(); }, 60000);
        // Joined before any check: a failing QVERIFY returns from the function, and destroying a
        // thread not joined ends the whole program.
        t.join();
        QVERIFY(ended);
        QCOMPARE(result, written);
        QCOMPARE(got, status);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), written ? QByteArray(200000, 'z') : QByteArray("earlier"));
        // Hidden files count too, so a partial file left beside the target is noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral("Talmo.zip")}));
        if (written)
            QCOMPARE(seen.load(), 200000);
        else
            QVERIFY(!error.isEmpty());
    }

    void refusedAndCancelled()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Talmo.zip"));
        // Listening briefly finds a port that is free; once closed, a connection to it is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        Http::Download d;
        d.url = "http://127.0.0.1:" + QByteArray::number(port) + "/Talmo.zip";
        long status = -1;
        QString error;
        QVERIFY(!Http::download(d, file, &status, &error));
        QVERIFY(!QFile::exists(file));

        // Already set when the download begins. d holds only a pointer to the flag, so it has to
        // outlive the call.
        const std::atomic<bool> cancel{true};
        d.cancel = &cancel;
        d.url = "http://127.0.0.1:1/Talmo.zip";
        QVERIFY(!Http::download(d, file, &status, &error));
        QVERIFY(!QFile::exists(file));
        // Neither try may leave a file of any name, not even a partial one.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

// Without a GUI no display is needed, yet there is still an application object for the server's
// sockets.
QTEST_GUILESS_MAIN(TestHttpDownload)
#include "tst_httpdownload.moc"
