// The cost of the IP camera workers: the CPU and memory the workstation's
// capture workers take per camera polled at their rate (--rate, the
// workstation's default unless given), against the floor: a plain libcurl
// loop fetching the same snapshots as often and keeping the newest, as the
// workers must.
//
// The cameras are TalmoSim camera processes on the loopback, 1920x1080, each
// serving one still picture (so that their drawing does not eat into the
// client's share of the processors). For each number of cameras, two
// processes of their own, one after the other (this program again, with an
// internal option):
//   - the workers (--workers N): N THttpThread workers as the workstation
//     runs them, their frame signals queued to the main thread, which keeps
//     the frame times. Measured over --seconds after a warm-up: the pictures
//     the workers kept and the process's CPU time (user + system);
//   - the floor (--floor N): N threads, one per camera, each with one libcurl
//     easy handle (curl_easy_perform, the connection kept alive, the body
//     received into a buffer of its own and, when whole, swapped in as the
//     newest picture under a lock), fetching its camera's snapshot as many
//     times as a worker
//     got pictures, spread evenly over the workers' measured window after
//     one fetch that opens the connection; its CPU time over those fetches.
// Threads, as the workers: each worker is a thread with its handle. Compared
// is the CPU time per picture. Each process reports its own memory from
// /proc/self/status: the growth of its resident size from before the
// workers (threads) were made, after libcurl's global set-up, to the end of
// the window, per camera; and its peak resident size (VmHWM) as a whole.
//
//   bench_capture [--cameras 1,8,16,32] [--seconds 10] [--port 7900]
//                 [--rate N] [--sim PATH-TO-TalmoSim]
//
// The exit code is 1 when a worker got no picture or a floor fetch failed.

#include "talmo/capture/HttpThread.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int DefaultPort = 7900;
constexpr int WarmUpMs = 2000;
constexpr int MinFloorFetches = 20;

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

// What the workers' and the floor's processes report of themselves, as one
// line of key=value fields.
struct Figures
{
    qint64 frames = 0;
    double cpuMs = 0;
    double wallMs = 0;
    qint64 rssBaseKb = 0; // before the workers (threads) were made
    qint64 rssKb = 0;     // at the end of the window
    qint64 hwmKb = 0;     // the process's peak
    qint64 failures = 0;  // workers without a picture; floor fetches that failed

    void print() const
    {
        std::printf("frames=%lld cpu_ms=%.1f wall_ms=%.1f rss_base_kb=%lld rss_kb=%lld hwm_kb=%lld failures=%lld\n",
                    static_cast<long long>(frames), cpuMs, wallMs, static_cast<long long>(rssBaseKb),
                    static_cast<long long>(rssKb), static_cast<long long>(hwmKb), static_cast<long long>(failures));
    }

    bool parse(const QByteArray &text)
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
                frames = value.toLongLong();
            else if (key == "cpu_ms")
                cpuMs = value.toDouble();
            else if (key == "wall_ms")
                wallMs = value.toDouble();
            else if (key == "rss_base_kb")
                rssBaseKb = value.toLongLong();
            else if (key == "rss_kb")
                rssKb = value.toLongLong();
            else if (key == "hwm_kb")
                hwmKb = value.toLongLong();
            else if (key == "failures")
                failures = value.toLongLong();
            else
                --found;
        }
        return found == 7;
    }
};

// --- the workers' side (a process of its own) -----------------------------------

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

int runWorkers(int count, int port, int seconds, int rate)
{
    Http::globalInit(); // once per process, not per camera: before the base
    Figures f;
    f.rssBaseKb = statusKb("VmRSS");
    FrameTimes receiver(count);
    std::vector<std::unique_ptr<THttpThread>> workers;
    for (int n = 1; n <= count; ++n) {
        auto w = std::make_unique<THttpThread>(n, snapshotUrl(port + n - 1), QString(), QString(), nullptr, rate);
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
            ++f.failures;
    }
    f.rssKb = statusKb("VmRSS");
    f.hwmKb = statusKb("VmHWM");

    for (auto &w : workers)
        w->stop();
    workers.clear();
    f.print();
    return f.failures == 0 ? 0 : 1;
}

// --- the floor's side (a process of its own) ------------------------------------

// One camera's side of the floor: the answer as it comes, and the newest
// whole picture, replaced under its lock as a worker replaces its own.
struct Kept
{
    QByteArray receiving;
    std::mutex lock;
    QByteArray newest;
};

size_t receive(char *data, size_t size, size_t count, void *user)
{
    static_cast<Kept *>(user)->receiving.append(data, qsizetype(size * count));
    return size * count;
}

// `count` threads, each fetching its camera's snapshot `fetches` times over
// one easy handle, spread evenly over `windowMs`.
int runFloor(int count, int port, double windowMs, qint64 fetches)
{
    using Clock = std::chrono::steady_clock;
    curl_global_init(CURL_GLOBAL_DEFAULT); // before the base, as the workers' process
    Figures f;
    f.rssBaseKb = statusKb("VmRSS");
    const auto spacing = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(windowMs / double(fetches)));
    std::latch connected(count);
    std::latch measuring(1);
    std::latch fetched(count);
    std::latch finish(1);
    Clock::time_point start; // set before `measuring` opens
    std::atomic<qint64> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            const QByteArray url = snapshotUrl(port + i).toLatin1();
            Kept kept;
            CURL *curl = curl_easy_init();
            if (curl) {
                curl_easy_setopt(curl, CURLOPT_URL, url.constData());
                curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
                curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &receive);
                curl_easy_setopt(curl, CURLOPT_WRITEDATA, &kept);
            }
            auto fetch = [&] {
                long status = 0;
                kept.receiving = QByteArray();
                if (!curl || curl_easy_perform(curl) != CURLE_OK
                    || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
                    ++failures;
                    return;
                }
                const std::lock_guard guard(kept.lock);
                kept.newest = std::move(kept.receiving);
            };
            fetch(); // opens the connection
            connected.count_down();
            measuring.wait();
            for (qint64 k = 0; k < fetches; ++k) {
                std::this_thread::sleep_until(start + k * spacing);
                fetch();
            }
            fetched.count_down();
            finish.wait();
            if (curl)
                curl_easy_cleanup(curl);
        });
    }
    connected.wait();
    const rusage u0 = usage(RUSAGE_SELF);
    start = Clock::now();
    measuring.count_down();
    fetched.wait();
    const rusage u1 = usage(RUSAGE_SELF);
    f.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    f.cpuMs = cpuMs(u1) - cpuMs(u0);
    f.frames = fetches * count;
    f.rssKb = statusKb("VmRSS");
    f.hwmKb = statusKb("VmHWM");
    finish.count_down();
    for (std::thread &t : threads)
        t.join();
    curl_global_cleanup();
    f.failures = failures;
    f.print();
    return f.failures == 0 ? 0 : 1;
}

// --- the cameras, and the two processes from the outside ------------------------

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

// This program again with `arguments` (--workers or --floor), its report read.
bool runChild(const QStringList &arguments, int seconds, Figures *f, QString *error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setReadChannel(QProcess::StandardOutput);
    p.start(QCoreApplication::applicationFilePath(), arguments);
    if (!p.waitForFinished((seconds + 60) * 1000)) {
        *error = QStringLiteral("the process %1 did not end: %2").arg(arguments.value(0), p.errorString());
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    const QByteArray out = p.readAllStandardOutput();
    std::fputs(p.readAllStandardError().constData(), stderr);
    if (!f->parse(out)) {
        *error = QStringLiteral("the process %1 answered '%2'")
                     .arg(arguments.value(0), QString::fromLocal8Bit(out.trimmed()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("CPU and memory of the IP camera workers per camera, against a plain libcurl loop."));
    p.addHelpOption();
    p.addOptions({
        {QStringLiteral("cameras"), QStringLiteral("Numbers of cameras to measure (default 1,8,16,32)."),
         QStringLiteral("list"), QStringLiteral("1,8,16,32")},
        {QStringLiteral("rate"),
         QStringLiteral("Requests a second per camera at most (default %1, the workstation's).")
             .arg(THttpThread::DefaultRate),
         QStringLiteral("n"), QString::number(THttpThread::DefaultRate)},
        {QStringLiteral("seconds"), QStringLiteral("Measured seconds per run (default 10)."), QStringLiteral("s"),
         QStringLiteral("10")},
        {QStringLiteral("port"), QStringLiteral("First camera port (default %1).").arg(DefaultPort),
         QStringLiteral("port"), QString::number(DefaultPort)},
        {QStringLiteral("sim"), QStringLiteral("The TalmoSim program (default: beside the workstation's programs)."),
         QStringLiteral("path")},
        {QStringLiteral("workers"), QStringLiteral("Internal: run N workers in this process and report."),
         QStringLiteral("n")},
        {QStringLiteral("floor"), QStringLiteral("Internal: run the floor for N cameras in this process and report."),
         QStringLiteral("n")},
        {QStringLiteral("fetches"), QStringLiteral("Internal: the floor's fetches per camera."), QStringLiteral("n")},
        {QStringLiteral("window-ms"), QStringLiteral("Internal: the time the floor spreads them over."),
         QStringLiteral("ms")},
    });
    p.process(app);
    const int seconds = qBound(1, p.value(QStringLiteral("seconds")).toInt(), 600);
    const int port = p.value(QStringLiteral("port")).toInt();
    if (port < 1 || port > 65535 - 64) {
        std::fprintf(stderr, "bench_capture: --port wants 1 to %d\n", 65535 - 64);
        return 2;
    }
    const int rate = qBound(1, p.value(QStringLiteral("rate")).toInt(), 1000);
    if (p.isSet(QStringLiteral("workers")))
        return runWorkers(qBound(1, p.value(QStringLiteral("workers")).toInt(), 64), port, seconds, rate);
    if (p.isSet(QStringLiteral("floor"))) {
        const double windowMs = p.value(QStringLiteral("window-ms")).toDouble();
        return runFloor(qBound(1, p.value(QStringLiteral("floor")).toInt(), 64), port,
                        windowMs > 0 ? windowMs : seconds * 1000.0,
                        std::max<qint64>(1, p.value(QStringLiteral("fetches")).toLongLong()));
    }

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

    Cameras cameras;
    QString error;
    if (!cameras.start(sim, port, *std::max_element(counts.begin(), counts.end()), &error)) {
        std::fprintf(stderr, "bench_capture: %s\n", qPrintable(error));
        return 1;
    }

    std::printf("IP camera workers, 1920x1080 still pictures (%lld bytes) from the simulator on the loopback,\n"
                "at most %d requests a second per camera, %d s per run, %d processors. CPU in ms of one\n"
                "processor; %% of one processor; memory in kB.\n\n",
                static_cast<long long>(cameras.pictureBytes()), rate, seconds, QThread::idealThreadCount());
    std::printf("%7s | %22s | %22s | %6s | %17s | %17s\n", "", "workers", "floor (libcurl)", "", "growth per camera",
                "process peak");
    std::printf("%7s | %6s %6s %8s | %6s %6s %8s | %6s | %8s %8s | %8s %8s\n", "cameras", "pict/s", "CPU %",
                "ms/pict", "pict/s", "CPU %", "ms/pict", "ratio", "workers", "floor", "workers", "floor");
    bool ok = true;
    for (int n : counts) {
        const QString cameraCount = QString::number(n);
        const QStringList common{QStringLiteral("--port"), QString::number(port), QStringLiteral("--seconds"),
                                 QString::number(seconds), QStringLiteral("--rate"), QString::number(rate)};
        Figures w;
        if (!runChild(QStringList{QStringLiteral("--workers"), cameraCount} + common, seconds, &w, &error)
            || w.failures > 0) {
            if (w.failures > 0)
                error = QStringLiteral("%1 of %2 workers got no picture").arg(w.failures).arg(n);
            std::fprintf(stderr, "bench_capture: %d cameras: %s\n", n, qPrintable(error));
            ok = false;
            continue;
        }
        const qint64 fetches = std::max<qint64>(MinFloorFetches, w.frames / n);
        Figures c;
        if (!runChild(QStringList{QStringLiteral("--floor"), cameraCount, QStringLiteral("--fetches"),
                                  QString::number(fetches), QStringLiteral("--window-ms"),
                                  QString::number(w.wallMs, 'f', 1)}
                          + common,
                      seconds, &c, &error)
            || c.failures > 0) {
            if (c.failures > 0)
                error = QStringLiteral("%1 floor fetches failed").arg(c.failures);
            std::fprintf(stderr, "bench_capture: %d cameras: %s\n", n, qPrintable(error));
            ok = false;
            continue;
        }
        const double workersPerPicture = w.cpuMs / double(w.frames);
        const double floorPerPicture = c.cpuMs / double(c.frames);
        std::printf("%7d | %6.0f %6.1f %8.3f | %6.0f %6.1f %8.3f | %6.2f | %8lld %8lld | %8lld %8lld\n", n,
                    double(w.frames) * 1000.0 / w.wallMs, 100.0 * w.cpuMs / w.wallMs, workersPerPicture,
                    double(c.frames) * 1000.0 / c.wallMs, 100.0 * c.cpuMs / c.wallMs, floorPerPicture,
                    workersPerPicture / floorPerPicture, static_cast<long long>((w.rssKb - w.rssBaseKb) / n),
                    static_cast<long long>((c.rssKb - c.rssBaseKb) / n), static_cast<long long>(w.hwmKb),
                    static_cast<long long>(c.hwmKb));
        std::fflush(stdout);
    }
    std::printf("\n  ratio: the workers' ms per picture / the floor's. Growth per camera: the process's resident\n"
                "  size at the end of the window less before the workers (threads) were made, libcurl's global\n"
                "  set-up done, over the cameras. Process peak: its VmHWM. Each figure is of its own process.\n"
                "  Floor: one thread per camera, each with one easy handle, its fetches spread over the workers'\n"
                "  window.\n");
    return ok ? 0 : 1;
}
