// Start-up of the workstation to its main window painted, against a bare
// window's floor. The workstation runs as the real program from a program
// folder of its own, on SQLite, linked to the ACS server simulator (a
// process), with 16 panels (doors 1-8, entrance and exit each) on a
// full-HD window; the floor is bench_startup_floor beside this program, a
// bare QApplication (Qt Widgets and Qt SQL, nothing else) that opens the same
// SQLite file, reads the parameter row and paints a window of the same size
// with seven labels. Both are timed
// from the process's start to the end of their main window's first paint
// (the workstation's announcement "window painted: FMain", the floor's own
// line), taking turns, and the medians and their ratio are printed.
//
//   bench_startup [--runs N] [--verbose]
//     N runs of each (15) after one warm-up run of each; --verbose prints
//     each program's standard error up to its painted line

#include "common/IniFile.h"
#include "tests/support/SystemSite.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>

#include <csignal>

namespace {

constexpr int kDoors = 8;
const QSize kWindow(1920, 1040); // as bench_startup_floor's

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// Starts `program`, waits for `line` on its standard error: ms from the
// start, or -1.
bool g_verbose = false;

double timeToLine(QProcess &p, const QString &program, const QStringList &args, const QProcessEnvironment &env,
                  const QByteArray &line)
{
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    // The line comes on standard error: waitForReadyRead() waits for that channel.
    p.setReadChannel(QProcess::StandardError);
    QByteArray err;
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForStarted(30000))
        return -1;
    while (t.elapsed() < 60000) {
        p.waitForReadyRead(50);
        err += p.readAllStandardError();
        if (err.contains(line)) {
            const double ms = t.nsecsElapsed() / 1e6;
            if (g_verbose)
                std::fprintf(stderr, "%s: %.1f ms\n%s", qPrintable(program), ms, err.constData());
            return ms;
        }
        if (p.state() == QProcess::NotRunning)
            break;
    }
    std::fprintf(stderr, "no \"%s\" from %s:\n%s\n", line.constData(), qPrintable(program), err.constData());
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TALMO_PROGRAM_BIN"))
        qputenv("TALMO_PROGRAM_BIN", TALMO_PROGRAM_DIR);
    // The workstation's database is an SQLite file whatever the shell says.
    qunsetenv("TALMO_TEST_BACKEND");
    QGuiApplication app(argc, argv);
    int runs = 15;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
    }
    g_verbose = args.contains(QLatin1String("--verbose"));

    TestSupport::AcsProcess acs;
    if (!acs.start()) {
        std::fprintf(stderr, "the ACS server simulator did not start\n");
        return 1;
    }
    TestSupport::Installation site;
    QList<AcsFixture::WorkstationDoor> doors;
    for (int n = 1; n <= kDoors; ++n)
        doors.append(AcsFixture::WorkstationDoor{n, 3, false});
    if (!site.setUp(acs.serverName()) || !site.addDoors(doors)) {
        std::fprintf(stderr, "the site could not be set up\n");
        return 1;
    }
    {
        IniFile ini(site.dir.filePath(QStringLiteral("Talmo.INI")));
        ini.writeBool(QStringLiteral("Params"), QStringLiteral("Log"), false);
        ini.writeInteger(QStringLiteral("Params"), QStringLiteral("NLines"), 2);
        ini.writeInteger(QStringLiteral("FMain"), QStringLiteral("Left"), 1);
        ini.writeInteger(QStringLiteral("FMain"), QStringLiteral("Top"), 1);
        ini.writeInteger(QStringLiteral("FMain"), QStringLiteral("Width"), kWindow.width());
        ini.writeInteger(QStringLiteral("FMain"), QStringLiteral("Height"), kWindow.height());
    }
    const QString dbFile = QDir(site.dir.path()).absoluteFilePath(site.db->params().database);
    QProcessEnvironment env = site.env();
    env.insert(QStringLiteral("TALMO_TEST_ANNOUNCE"), QStringLiteral("1"));
    // A screen the size of the site's.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:size=1920x1080"));
    const QString talmo = site.dir.filePath(QStringLiteral("Talmo"));
    const QString floorProgram =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench_startup_floor"));

    auto talmoRun = [&] {
        QProcess p;
        const double ms = timeToLine(p, talmo, {}, env, "window painted: FMain");
        ::kill(pid_t(p.processId()), SIGTERM);
        if (!p.waitForFinished(30000))
            p.kill();
        p.waitForFinished();
        return ms;
    };
    auto floorRun = [&] {
        QProcess p;
        const double ms =
            timeToLine(p, floorProgram, {dbFile}, env, "window painted: floor");
        if (!p.waitForFinished(30000))
            p.kill();
        return ms;
    };

    // One of each to warm the caches.
    if (talmoRun() < 0 || floorRun() < 0)
        return 1;
    QList<double> workstation, floor;
    for (int i = 0; i < runs; ++i) {
        const double a = talmoRun();
        const double b = floorRun();
        if (a < 0 || b < 0)
            return 1;
        workstation.append(a);
        floor.append(b);
    }
    const double w = median(workstation), f = median(floor);
    std::printf("start-up to the main window painted, %d runs each, taking turns (16 panels, SQLite, %dx%d)\n",
                runs, kWindow.width(), kWindow.height());
    std::printf("  %-28s median %8.1f ms   min %8.1f ms\n", "Talmo", w,
                *std::min_element(workstation.cbegin(), workstation.cend()));
    std::printf("  %-28s median %8.1f ms   min %8.1f ms\n", "floor (bare window)", f,
                *std::min_element(floor.cbegin(), floor.cend()));
    std::printf("  ratio %.2f (aim: at most 1.5)\n", f > 0 ? w / f : 0.0);
    return 0;
}
