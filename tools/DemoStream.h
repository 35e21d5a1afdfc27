#pragma once

#include <QList>
#include <QString>

class AcsServerSim;
class QTimer;

// A day at the demo site's doors in a couple of minutes: passes of staff,
// outside staff and guests, black-listed people, unknown cards, repeated
// passes, exit requests and a door held open and closed again, at the doors
// the demo workstation watches (AcsFixture::demoWorkstationDoors, named by
// DOORSTAB.N). Played in a loop, the event texts are the ACS's own names.
namespace DemoStream {

struct Step
{
    int pauseMs; // before this event
    int code;
    int door;
    int holder;
};

const QList<Step> &steps();
// The ACS's text of an event code (EVENTTAB), or "Событие N".
QString eventText(int code);

// Starts playing the steps on the simulator in a loop; the timer belongs to it.
QTimer *play(AcsServerSim &sim, double speed = 1.0);

} // namespace DemoStream
