// The cost of the IP camera workers: the CPU and memory the workstation's
// capture workers take per camera polled at full speed, against curl fetching
// the same snapshots in a loop as the floor.
//
// The cameras are TalmoSim camera processes on the loopback, 1920x1080, each
// serving one still picture (so that their drawing does not eat into the
// client's share of the processors). For each number of cameras:
//   - the workers: a process of their own (this program, --workers N) runs N
//     THttpThread workers as the workstation runs them, their frame signals
//     queued to the main thread, which keeps the frame times. It measures its
//     own CPU time (user + system) and the pictures the workers kept over
//     --seconds after a warm-up, and its resident memory before the workers
//     and at the end;
//   - the floor: N curl processes, one per camera, each fetching the camera's
//     snapshot as many times as a worker got pictures in that window, over one
//     kept-alive connection, output to /dev/null; their CPU time and largest
//     resident memory come from the system's accounting of ended children.
// Compared is the CPU time per picture. Memory per camera is the growth of
// the workers' process divided by the cameras; curl's figure is one whole
// curl process.
//
//   bench_capture [--cameras 1,8,32] [--seconds 10] [--port 7900]
//                 [--sim PATH-TO-TalmoSim] [--curl PATH-TO-curl]
//
// The exit code is 1 when a worker got no picture or curl failed.

#include "HttpThread.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int DefaultPort = 7900;
constexpr int WarmUpMs = 2000;
constexpr int MinCurlFetches = 20;

double cpuMs(const rusage &u)
{
    auto ms = [](const timeval &t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

rusage usage(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
qint64 statusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

void runLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString snapshotUrl(int port)
{
    return QStringLiteral("http://127.0.0.1:%1/snapshot.jpg").arg(port);
}

// --- the workers' side (a process of its own) -----------------------------------

struct WorkerFigures
{
    qint64 frames = 0;
    double cpuMs = 0;
    double wallMs = 0;
    qint64 rssBaseKb = 0;
    qint64 rssKb = 0;
    int silent = 0; // workers without a picture in the window
};

// Receives the frame signals in the main thread, as the main window does.
class FrameTimes : public QObject
{
public:
    explicit FrameTimes(int n)
        : times(size_t(n), 0)
    {
    }
    void frame(int frameTime, int worker)
    {
        if (worker >= 1 && worker <= int(times.size()))
            times[size_t(worker - 1)] = frameTime;
    }
    std::vector<int> times;
};

int runWorkers(int count, int port, int seconds)
{
    WorkerFigures f;
    f.rssBaseKb = statusKb("VmRSS");
    FrameTimes receiver(count);
    std::vector<std::unique_ptr<THttpThread>> workers;
    for (int n = 1; n <= count; ++n) {
        auto w = std::make_unique<THttpThread>(n, snapshotUrl(port + n - 1), QString(), QString());
        QObject::connect(w.get(), &THttpThread::frame, &receiver, &FrameTimes::frame, Qt::QueuedConnection);
        workers.push_back(std::move(w));
    }
    for (auto &w : workers)
        w->start();
    runLoop(WarmUpMs);

    auto pictures = [&workers] {
        std::vector<qint64> v;
        for (const auto &w : workers)
            v.push_back(w->pictures());
        return v;
    };
    const std::vector<qint64> before = pictures();
    const rusage u0 = usage(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    runLoop(seconds * 1000);
    const rusage u1 = usage(RUSAGE_SELF);
    f.wallMs = double(wall.nsecsElapsed()) / 1e6;
    f.cpuMs = cpuMs(u1) - cpuMs(u0);
    const std::vector<qint64> after = pictures();
    for (size_t i = 0; i < after.size(); ++i) {
        const qint64 got = after[i] - before[i];
        f.frames += got;
        if (got == 0)
            ++f.silent;
    }
    f.rssKb = statusKb("VmRSS");

    for (auto &w : workers)
        w->stop();
    workers.clear();
    std::printf("frames=%lld cpu_ms=%.1f wall_ms=%.1f rss_base_kb=%lld rss_kb=%lld silent=%d\n",
                static_cast<long long>(f.frames), f.cpuMs, f.wallMs, static_cast<long long>(f.rssBaseKb),
                static_cast<long long>(f.rssKb), f.silent);
    return f.silent == 0 ? 0 : 1;
}

bool parseFigures(const QByteArray &text, WorkerFigures *f)
{
    int found = 0;
    for (const QByteArray &field : text.trimmed().split(' ')) {
        const int eq = field.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = field.left(eq);
        const QByteArray value = field.mid(eq + 1);
        ++found;
        if (key == "frames")
            f->frames = value.toLongLong();
        else if (key == "cpu_ms")
            f->cpuMs = value.toDouble();
        else if (key == "wall_ms")
            f->wallMs = value.toDouble();
        else if (key == "rss_base_kb")
            f->rssBaseKb = value.toLongLong();
        else if (key == "rss_kb")
            f->rssKb = value.toLongLong();
        else if (key == "silent")
            f->silent = value.toInt();
        else
            --found;
    }
    return found == 6;
}

// --- the cameras and the floor -------------------------------------------------------

class Cameras
{
public:
    ~Cameras()
    {
        for (auto &p : m_processes) {
            p->write("{\"cmd\":\"quit\"}\n");
            p->closeWriteChannel();
        }
        for (auto &p : m_processes) {
            if (!p->waitForFinished(5000))
                p->kill();
        }
    }

    bool start(const QString &sim, int port, int count, QString *error)
    {
        for (int i = 0; i < count; ++i) {
            auto p = std::make_unique<QProcess>();
            p->setStandardOutputFile(QProcess::nullDevice());
            p->setStandardErrorFile(QProcess::nullDevice());
            p->start(sim, {QStringLiteral("camera"), QStringLiteral("--listen"),
                           QStringLiteral("127.0.0.1:%1").arg(port + i), QStringLiteral("--size"),
                           QStringLiteral("1920x1080"), QStringLiteral("--frame-ms"), QStringLiteral("86400000")});
            if (!p->waitForStarted(5000)) {
                *error = QStringLiteral("cannot start %1: %2").arg(sim, p->errorString());
                return false;
            }
            m_processes.push_back(std::move(p));
        }
        // Each one answers a picture before the measuring starts (it draws it now).
        for (int i = 0; i < count; ++i) {
            QElapsedTimer t;
            t.start();
            bool up = false;
            while (!up && t.elapsed() < 10000) {
                if (m_processes[size_t(i)]->state() == QProcess::NotRunning)
                    break;
                QTcpSocket s;
                s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port + i));
                if (s.waitForConnected(500)) {
                    s.write("GET /snapshot.jpg HTTP/1.1\r\nHost: camera\r\nConnection: close\r\n\r\n");
                    QByteArray answer;
                    while (s.waitForReadyRead(3000))
                        answer += s.readAll();
                    const qsizetype body = answer.indexOf("\r\n\r\n");
                    m_pictureBytes = body < 0 ? 0 : answer.size() - body - 4;
                    up = true;
                } else {
                    runLoop(50);
                }
            }
            if (!up) {
                *error = QStringLiteral("the camera at port %1 does not answer (a port in use? see --port)").arg(port + i);
                return false;
            }
        }
        return true;
    }

    qint64 pictureBytes() const { return m_pictureBytes; }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
    qint64 m_pictureBytes = 0;
};

struct FloorFigures
{
    qint64 frames = 0;
    double cpuMs = 0;
    double wallMs = 0;
    qint64 maxRssKb = 0; // the largest ended child so far
};

// `count` curl processes, each fetching its camera's snapshot `fetches` times
// over one connection.
bool runCurl(const QString &curl, int count, int port, qint64 fetches, FloorFigures *f, QString *error)
{
    std::vector<std::unique_ptr<QTemporaryFile>> configs;
    for (int i = 0; i < count; ++i) {
        auto config = std::make_unique<QTemporaryFile>();
        if (!config->open()) {
            *error = QStringLiteral("cannot write a curl config: ") + config->errorString();
            return false;
        }
        const QByteArray entry = "url = \"" + snapshotUrl(port + i).toLatin1() + "\"\noutput = \"/dev/null\"\n";
        for (qint64 k = 0; k < fetches; ++k)
            config->write(entry);
        config->close();
        configs.push_back(std::move(config));
    }
    const rusage u0 = usage(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(curl, {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--fail"),
                        QStringLiteral("--config"), configs[size_t(i)]->fileName()});
        processes.push_back(std::move(p));
    }
    bool ok = true;
    for (auto &p : processes) {
        if (!p->waitForFinished(600000) || p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0) {
            *error = QStringLiteral("curl failed: %1 (exit code %2)").arg(p->errorString()).arg(p->exitCode());
            ok = false;
        }
    }
    f->wallMs = double(wall.nsecsElapsed()) / 1e6;
    const rusage u1 = usage(RUSAGE_CHILDREN);
    f->cpuMs = cpuMs(u1) - cpuMs(u0);
    f->frames = fetches * count;
    f->maxRssKb = u1.ru_maxrss;
    return ok;
}

bool runWorkerProcess(int count, int port, int seconds, WorkerFigures *f, QString *error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setReadChannel(QProcess::StandardOutput);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--workers"), QString::number(count), QStringLiteral("--port"), QString::number(port),
             QStringLiteral("--seconds"), QString::number(seconds)});
    if (!p.waitForFinished((seconds + 60) * 1000)) {
        *error = QStringLiteral("the workers' process did not end: ") + p.errorString();
        p.kill();
        return false;
    }
    const QByteArray out = p.readAllStandardOutput();
    std::fputs(p.readAllStandardError().constData(), stderr);
    if (!parseFigures(out, f)) {
        *error = QStringLiteral("the workers' process answered '%1'").arg(QString::fromLocal8Bit(out.trimmed()));
        return false;
    }
    if (f->silent > 0) {
        *error = QStringLiteral("%1 of %2 workers got no picture").arg(f->silent).arg(count);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("CPU and memory of the IP camera workers per camera, against curl."));
    p.addHelpOption();
    p.addOptions({
        {QStringLiteral("cameras"), QStringLiteral("Numbers of cameras to measure (default 1,8,32)."),
         QStringLiteral("list"), QStringLiteral("1,8,32")},
        {QStringLiteral("seconds"), QStringLiteral("Measured seconds per run (default 10)."), QStringLiteral("s"),
         QStringLiteral("10")},
        {QStringLiteral("port"), QStringLiteral("First camera port (default %1).").arg(DefaultPort),
         QStringLiteral("port"), QString::number(DefaultPort)},
        {QStringLiteral("sim"), QStringLiteral("The TalmoSim program (default: beside the workstation's programs)."),
         QStringLiteral("path")},
        {QStringLiteral("curl"), QStringLiteral("The curl program (default: from PATH)."), QStringLiteral("path")},
        {QStringLiteral("workers"), QStringLiteral("Internal: run N workers in this process and report."),
         QStringLiteral("n")},
    });
    p.process(app);
    const int seconds = qBound(1, p.value(QStringLiteral("seconds")).toInt(), 600);
    const int port = p.value(QStringLiteral("port")).toInt();
    if (port < 1 || port > 65535 - 64) {
        std::fprintf(stderr, "bench_capture: --port wants 1 to %d\n", 65535 - 64);
        return 2;
    }
    if (p.isSet(QStringLiteral("workers")))
        return runWorkers(qBound(1, p.value(QStringLiteral("workers")).toInt(), 64), port, seconds);

    std::vector<int> counts;
    for (const QString &c : p.value(QStringLiteral("cameras")).split(QLatin1Char(','))) {
        const int n = c.toInt();
        if (n < 1 || n > 64) {
            std::fprintf(stderr, "bench_capture: --cameras wants numbers from 1 to 64\n");
            return 2;
        }
        counts.push_back(n);
    }
    const QString sim = p.isSet(QStringLiteral("sim"))
                            ? p.value(QStringLiteral("sim"))
                            : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/TalmoSim"));
    const QString curl = p.isSet(QStringLiteral("curl")) ? p.value(QStringLiteral("curl"))
                                                         : QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        std::fprintf(stderr, "bench_capture: no curl program (apt install curl, or --curl)\n");
        return 2;
    }

    Cameras cameras;
    QString error;
    if (!cameras.start(sim, port, *std::max_element(counts.begin(), counts.end()), &error)) {
        std::fprintf(stderr, "bench_capture: %s\n", qPrintable(error));
        return 1;
    }

    std::printf("IP camera workers, 1920x1080 still pictures (%lld bytes) from the simulator on the loopback,\n"
                "%d s per run, %d processors. CPU in ms of one processor; %% of one processor.\n\n",
                static_cast<long long>(cameras.pictureBytes()), seconds, QThread::idealThreadCount());
    std::printf("%7s | %10s %8s %9s | %10s %9s | %6s | %10s %9s\n", "cameras", "workers/s", "CPU %", "ms/pict",
                "curl/s", "ms/pict", "ratio", "kB/camera", "curl kB");
    bool ok = true;
    for (int n : counts) {
        WorkerFigures w;
        FloorFigures c;
        if (!runWorkerProcess(n, port, seconds, &w, &error)) {
            std::fprintf(stderr, "bench_capture: %d cameras: %s\n", n, qPrintable(error));
            ok = false;
            continue;
        }
        const qint64 perCamera = std::max<qint64>(MinCurlFetches, w.frames / n);
        if (!runCurl(curl, n, port, perCamera, &c, &error)) {
            std::fprintf(stderr, "bench_capture: %d cameras: %s\n", n, qPrintable(error));
            ok = false;
            continue;
        }
        const double wsPerPicture = w.cpuMs / double(w.frames);
        const double curlPerPicture = c.cpuMs / double(c.frames);
        std::printf("%7d | %10.0f %8.1f %9.3f | %10.0f %9.3f | %6.2f | %10lld %9lld\n", n,
                    double(w.frames) * 1000.0 / w.wallMs, 100.0 * w.cpuMs / w.wallMs, wsPerPicture,
                    double(c.frames) * 1000.0 / c.wallMs, curlPerPicture, wsPerPicture / curlPerPicture,
                    static_cast<long long>((w.rssKb - w.rssBaseKb) / n), static_cast<long long>(c.maxRssKb));
        std::fflush(stdout);
    }
    return ok ? 0 : 1;
}
