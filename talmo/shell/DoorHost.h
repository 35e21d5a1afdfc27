#pragma once

#include "talmo/core/RuntimeState.h"

#include <QPixmap>
#include <QString>

struct PanelShared;

// What a door panel asks of the window that holds it: the layout values the
// panels share, the run's settings, the pictures of a missing photo and stop
// frame, its sounds and its door commands.
class DoorHost
{
public:
    // The help page of the panels and of the window that holds them.
    static constexpr int HelpContext = 110;

    virtual PanelShared &shared() = 0;
    virtual const RuntimeState &state() const = 0;
    virtual const QPixmap &noPhoto() const = 0;
    virtual const QPixmap &noStopFrame() const = 0;
    virtual void playSound(const QString &file) = 0;
    // A command to the ACS server; its result, 0 or below when it was not sent.
    virtual qint32 SendNetMsgPacketToVerkas(qint16 APktType, quint16 EV, qint16 OB, quint16 POBT, qint32 SU,
                                            quint8 mType, quint32 ACard, const QString &DoorName,
                                            const QString &ObjName) = 0;
    // An open command sent from panel `panel` (0-based), shown and archived
    // as its own record.
    virtual void doorCommandSent(int panel, quint16 command, int direction) = 0;

protected:
    virtual ~DoorHost() = default;
};
