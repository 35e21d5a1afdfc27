// One door panel's share of an event on the window thread: the event shown
// (texts, colours, photo; the stop frame stays) and the panel painted, against a plain
// widget of the panel's size painted once. The panel has the size of a cell
// of a 16-panel site on a full-HD screen (two rows of eight), with the fonts
// the main window fits to it. Times are the window thread's CPU time.
//
// With --shots FOLDER it also saves the panel in every state it can show
// (each event colour, with and without photo and stop frame, both blinking
// phases, long names, door control on) as PNG files, to compare two builds.
//
//   bench_panelpaint [--events N] [--shots FOLDER]

#include "SiteScreen.h"
#include "talmo/core/PanelLayout.h"
#include "talmo/db/MData.h"
#include "talmo/db/PhotoCache.h"
#include "talmo/shell/Door.h"
#include "talmo/shell/MUnit.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

double threadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const auto rank = size_t(std::ceil(p / 100.0 * double(v.size())));
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

// A picture with detail everywhere, so that scaling shows in a diff.
QByteArray testJpeg(QSize size, QColor a, QColor b, int quality = 85)
{
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(img.rect(), g);
    p.setPen(QPen(Qt::white, 3));
    for (int x = 0; x < size.width(); x += size.width() / 12)
        p.drawLine(x, 0, size.width() - x, size.height());
    p.setBrush(Qt::yellow);
    p.drawEllipse(QRect(size.width() / 4, size.height() / 5, size.width() / 2, size.height() / 3));
    p.end();
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG", quality);
    return out;
}

QImage decoded(const QByteArray &jpeg)
{
    return QImage::fromData(jpeg, "JPEG");
}

// A plain widget of the panel's size painting one fill: the floor.
class PlainPanel : public QWidget
{
public:
    using QWidget::QWidget;
    int colour = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), winColor(colour));
    }
};

} // namespace

int main(int argc, char **argv)
{
    offscreenOfSiteSize();
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption eventsOption(QStringLiteral("events"), QStringLiteral("events timed"), QStringLiteral("N"),
                                    QStringLiteral("2000"));
    QCommandLineOption shotsOption(QStringLiteral("shots"), QStringLiteral("folder for the panel pictures"),
                                   QStringLiteral("FOLDER"));
    QCommandLineOption diffOption(QStringLiteral("diff"),
                                  QStringLiteral("compare the pictures saved with those of another build in FOLDER"),
                                  QStringLiteral("FOLDER"));
    parser.addOptions({eventsOption, shotsOption, diffOption});
    parser.process(app);
    const int events = std::max(10, parser.value(eventsOption).toInt());

    RuntimeState state;
    TDMTalmo dm(state);
    TFMain w(state, dm);
    w.setGeometry(0, 0, 1920, 1040);

    // A cell of the 16-panel site and the fonts fitted to it, as the main
    // window computes them.
    const PanelLayout::Grid grid = PanelLayout::grid(16, 2, 1920, 1040, 0, false);
    const QString door = QStringLiteral("Проходная главного корпуса");
    const PanelLayout::Measure measure = [&w](const QString &text, int size, bool bold) {
        QFont f(w.shared().fontName);
        f.setPointSize(size);
        f.setBold(bold);
        const QFontMetrics fm(f);
        return QSize(fm.horizontalAdvance(text), fm.height());
    };
    const PanelLayout::Fonts fonts = PanelLayout::fitFonts({door}, grid.width, grid.height, measure);
    w.shared().persDataHeight = fonts.persDataHeight;
    w.shared().lineHeight = fonts.lineHeight;

    auto *panel = new TFDoor(&w, &w);
    auto arrange = [&](TFDoor *p, int kVideo, bool control, const QString &name) {
        p->setGeometry(QRect(QPoint(0, 0), grid.cells.first().size()));
        p->FrmWidth = grid.width;
        p->FrmHeight = grid.height;
        p->Hfs = qint16(fonts.title.size);
        p->Tfs = qint16(fonts.text.size);
        p->HfBold = fonts.title.bold;
        p->TfBold = fonts.text.bold;
        p->DName = name;
        p->Dir = 1;
        p->KVideo = kVideo;
        p->FButtons = control;
        p->FCtrl = control;
        p->Timer1->stop();
        p->Refresh();
        p->show();
    };
    arrange(panel, 1, false, door);
    w.show();
    QCoreApplication::processEvents();

    const QByteArray photo = testJpeg(QSize(300, 400), QColor(40, 90, 160), QColor(220, 180, 120));
    const QByteArray smallPhoto = testJpeg(QSize(120, 160), QColor(160, 60, 40), QColor(200, 220, 240));
    const QByteArray frame = testJpeg(QSize(800, 600), QColor(20, 120, 40), QColor(230, 230, 60), 70);
    const TalmoSettings &s = state.settings;
    const QDateTime at(QDate(2026, 3, 14), QTime(9, 41, 7));

    auto show = [&](TFDoor *p, int code, int back, int border, bool blink, const QByteArray &ph, const QByteArray &sf,
                    const QString &fio, const QString &dep, const QString &job) {
        p->Clear(true);
        p->ev.currEvnt = code;
        p->ev.currTime = at;
        p->ev.eventLine =
            code == EventRules::PassIn ? QStringLiteral("Вход разрешен") : QStringLiteral("Событие %1").arg(code);
        p->ev.clCurr = back;
        p->ev.clBorder = border;
        p->ev.Blink = blink;
        p->ev.currFio = fio;
        p->ev.currDep = dep;
        p->ev.currJob = job;
        if (ph.isEmpty())
            p->showPhotoPlaceholder();
        else
            p->showPhoto(decoded(ph));
        if (p->KVideo > 0) {
            p->showStopFrame(sf);
            p->pnVideo->show();
        }
        p->FillData();
    };
    const QString fio = QStringLiteral("Иванов Иван Иванович");
    const QString dep = QStringLiteral("Бухгалтерия");
    const QString job = QStringLiteral("Главный бухгалтер");

    if (parser.isSet(shotsOption)) {
        const QString out = parser.value(shotsOption);
        QDir().mkpath(out);
        auto shot = [&](TFDoor *p, const QString &name) {
            QCoreApplication::processEvents();
            p->grab().save(QDir(out).filePath(name + QStringLiteral(".png")));
        };
        shot(panel, QStringLiteral("00-idle"));
        struct Colour
        {
            const char *name;
            int code;
            int back;
            int border;
            bool blink;
        };
        const Colour colours[] = {
            {"staff", EventRules::PassIn, s.colorAllow, s.colorPers, false},
            {"outside", EventRules::PassIn, s.colorAllow, s.colorAlienPers, false},
            {"guest", EventRules::PassIn, s.colorAllow, s.colorGuest, false},
            {"blacklist", EventRules::PassIn, s.colorAllow, s.colorBlackList, false},
            {"prohibit", EventRules::ProhibitedIn, s.colorProhibit, s.colorPers, true},
            {"unknown", EventRules::UnknownCardIn, s.colorUnknow,
             toWinColor(QApplication::palette().color(QPalette::Button)), true},
            {"repeated", EventRules::RepeatedPassIn, s.colorDouble, s.colorPers, false},
            {"exitrequest", EventRules::ExitRequest, s.colorQueryOut, s.colorPers, false},
            {"heldopen", EventRules::DoorHeldOpen, s.colorOpenDoor, s.colorPers, true},
        };
        int n = 1;
        for (const Colour &c : colours) {
            show(panel, c.code, c.back, c.border, c.blink, photo, frame, fio, dep, job);
            shot(panel, QStringLiteral("%1-%2").arg(n++, 2, 10, QLatin1Char('0')).arg(QLatin1String(c.name)));
        }
        // Both phases of the blinking background.
        show(panel, EventRules::ProhibitedIn, s.colorProhibit, s.colorPers, true, photo, frame, fio, dep, job);
        panel->Timer1Timer();
        shot(panel, QStringLiteral("20-blink-off"));
        panel->Timer1Timer();
        shot(panel, QStringLiteral("21-blink-on"));
        // Without photo, without stop frame, small photo, no camera pane.
        show(panel, 7, s.colorAllow, s.colorPers, false, {}, frame, fio, dep, job);
        shot(panel, QStringLiteral("30-no-photo"));
        show(panel, 7, s.colorAllow, s.colorPers, false, photo, {}, fio, dep, job);
        shot(panel, QStringLiteral("31-no-stopframe"));
        show(panel, 7, s.colorAllow, s.colorPers, false, smallPhoto, frame, fio, dep, job);
        shot(panel, QStringLiteral("32-small-photo"));
        // The door's state without time in the title.
        show(panel, 128, s.colorAllow, s.colorPers, false, {}, {}, {}, {}, {});
        shot(panel, QStringLiteral("33-cleared"));
        arrange(panel, 0, false, door);
        show(panel, 7, s.colorAllow, s.colorPers, false, photo, {}, fio, dep, job);
        shot(panel, QStringLiteral("34-no-camera"));
        // Long names everywhere.
        arrange(panel, 1, false, QStringLiteral("Главная проходная административного корпуса номер один"));
        show(panel, 7, s.colorAllow, s.colorGuest, false, photo, frame,
             QStringLiteral("Константинопольский-Преображенский Александр Вениаминович"),
             QStringLiteral("Отдел материально-технического снабжения и складского хозяйства"),
             QStringLiteral("Ведущий инженер по охране труда и промышленной безопасности"));
        shot(panel, QStringLiteral("40-long-names"));
        // Door control on.
        arrange(panel, 1, true, door);
        show(panel, 136, s.colorOpenDoor, toWinColor(QApplication::palette().color(QPalette::Button)), false, {}, frame,
             {}, {}, {});
        shot(panel, QStringLiteral("50-control"));
        arrange(panel, 1, false, door);
        std::printf("panel %dx%d, title %d pt, text %d pt: pictures in %s\n", panel->width(), panel->height(),
                    fonts.title.size, fonts.text.size, qPrintable(out));
        if (parser.isSet(diffOption)) {
            const QDir other(parser.value(diffOption));
            for (const QString &name : QDir(out).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
                const QImage a = QImage(other.filePath(name)).convertToFormat(QImage::Format_RGB32);
                const QImage b = QImage(QDir(out).filePath(name)).convertToFormat(QImage::Format_RGB32);
                if (a.size() != b.size()) {
                    std::printf("  %-22s sizes differ\n", qPrintable(name));
                    continue;
                }
                int differing = 0;
                int worst = 0;
                QRect where;
                for (int y = 0; y < a.height(); ++y) {
                    for (int x = 0; x < a.width(); ++x) {
                        const QRgb u = a.pixel(x, y);
                        const QRgb v = b.pixel(x, y);
                        if (u == v)
                            continue;
                        ++differing;
                        worst = std::max({worst, std::abs(qRed(u) - qRed(v)), std::abs(qGreen(u) - qGreen(v)),
                                          std::abs(qBlue(u) - qBlue(v))});
                        where |= QRect(x, y, 1, 1);
                    }
                }
                if (differing == 0)
                    std::printf("  %-22s identical\n", qPrintable(name));
                else
                    std::printf("  %-22s %d pixels differ (at most %d of 255) within %d,%d %dx%d\n", qPrintable(name),
                                differing, worst, where.x(), where.y(), where.width(), where.height());
            }
        }
    }

    // The photos as the event road hands them over: decoded at the size the
    // panel shows, eleven holders passing in turn (kept by the road's cache).
    PhotoCache cache;
    std::vector<QByteArray> photos;
    for (int k = 0; k < 11; ++k)
        photos.push_back(testJpeg(QSize(300, 400), QColor(40 + 15 * k, 90, 160), QColor(220, 180, 120 + 10 * k)));
    panel->showStopFrame(frame);
    panel->pnVideo->show();
    std::vector<double> panelUs, floorUs;
    auto timeEvent = [&](int i) {
        const double t0 = threadCpuUs();
        // What the road does to a panel for a pass with photo and stop frame.
        panel->Clear(false);
        const PhotoCache::Photo shown = cache.decode(photos[size_t(i) % photos.size()], panel->photoBox());
        panel->showPhoto(shown.image, shown.fullSize);
        panel->ev.currEvnt = EventRules::PassIn;
        panel->ev.currTime = at.addSecs(i);
        panel->ev.eventLine = QStringLiteral("Вход разрешен");
        panel->ev.clCurr = i % 2 ? s.colorAllow : s.colorProhibit;
        panel->ev.clBorder = i % 3 ? s.colorPers : s.colorGuest;
        panel->ev.currFio = fio + QString::number(i % 7);
        panel->ev.currDep = dep;
        panel->ev.currJob = job;
        panel->FillData();
        panel->repaint();
        return threadCpuUs() - t0;
    };
    for (int i = 0; i < 50; ++i)
        timeEvent(i);
    for (int i = 0; i < events; ++i)
        panelUs.push_back(timeEvent(i));

    // Alone where the panel was: nothing beneath it is painted again.
    panel->hide();
    auto *plain = new PlainPanel(&w);
    plain->setAttribute(Qt::WA_OpaquePaintEvent);
    plain->setGeometry(panel->geometry());
    plain->show();
    plain->raise();
    QCoreApplication::processEvents();
    for (int i = 0; i < events + 50; ++i) {
        const double t0 = threadCpuUs();
        plain->colour = i % 2 ? s.colorAllow : s.colorProhibit;
        plain->repaint();
        if (i >= 50)
            floorUs.push_back(threadCpuUs() - t0);
    }
    const double panelMedian = percentile(panelUs, 50);
    const double floorMedian = percentile(floorUs, 50);
    std::printf("screen %dx%d, panel %dx%d, %d events\n", QGuiApplication::primaryScreen()->size().width(),
                QGuiApplication::primaryScreen()->size().height(), plain->width(), plain->height(), events);
    std::printf("panel event shown + painted: median %.1f us, p99 %.1f us (window-thread CPU)\n", panelMedian,
                percentile(panelUs, 99));
    std::printf("floor, plain widget painted:  median %.1f us, p99 %.1f us\n", floorMedian, percentile(floorUs, 99));
    std::printf("ratio at the median: %.2f\n", panelMedian / floorMedian);
    return 0;
}
