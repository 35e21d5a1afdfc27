#include "DemoStream.h"

#include "AcsFixture.h"
#include "AcsServerSim.h"

#include <QDateTime>
#include <QTimer>

namespace DemoStream {

const QList<Step> &steps()
{
    using namespace AcsDemo;
    // Doors: 1 turnstile (entrance and exit panels), 2 turnstile (one panel
    // for both), 5 accounts (entrance), 6 server room (both, no commands),
    // 8 barrier (entrance), 10 store gate (exit).
    static const QList<Step> list = {
        {1500, 7, 1, StaffHolder},
        {2500, 7, 5, 1002},
        {3000, 8, 1, OutsideHolder},
        {2500, 7, 2, GuestTable1},
        {3000, 7, 8, StaffBlackListed},
        {3000, 11, 2, 0},
        {2500, 7, 1, StaffHolder},
        {1200, 13, 1, StaffHolder},          // the same card again: repeated pass
        {3000, 29, 10, 1102},                // exit request at the gate
        {2500, 167, 10, 1102},
        {3000, 129, 6, 0},                   // the server room held open ...
        {2500, 25, 5, OutsideBlackListed},   // ... meanwhile a prohibited pass
        {3000, 7, 2, GuestNoPurpose},
        {4000, 22, 6, 0},                    // ... and closed again
        {2500, 8, 2, StaffNoBigPhoto},
        {3000, 168, 8, 1002},
        {2500, 8, 1, GuestTable2},
        {3000, 32, 10, 1003},
        {2500, 7, 6, StaffNoPhoto},
        {3000, 7, 5, GuestTextPurpose},
        {2500, 12, 10, 0},
        {3000, 8, 1, StaffHolder},
        {2500, 14, 1, StaffHolder},
        {3000, 7, 1, OutsideHolder},
    };
    return list;
}

QString eventText(int code)
{
    for (const AcsDemo::Event &e : AcsDemo::events()) {
        if (e.n == code)
            return e.text;
    }
    return QStringLiteral("Событие %1").arg(code);
}

QTimer *play(AcsServerSim &sim, double speed)
{
    auto *timer = new QTimer(&sim);
    timer->setSingleShot(true);
    auto next = std::make_shared<int>(0);
    const auto schedule = [timer, next, speed] {
        timer->start(int(steps()[*next].pauseMs / (speed > 0 ? speed : 1.0)));
    };
    QObject::connect(timer, &QTimer::timeout, &sim, [&sim, next, schedule] {
        const Step &s = steps()[*next];
        sim.sendEvent(quint16(s.code), quint16(s.door), s.holder, eventText(s.code), QDateTime::currentDateTime());
        *next = (*next + 1) % int(steps().size());
        schedule();
    });
    schedule();
    return timer;
}

} // namespace DemoStream
