#pragma once

#include "talmo/core/RuntimeState.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <optional>
#include <utility>

// The event a door panel shows, and what its archive row is made of.
struct PanelEvent
{
    qint32 currEvnt = 0;
    qint32 IdPrevEvent = 0;
    QDateTime currTime;
    qint32 CLIN = 0;
    qint32 currUID = 0;
    QString eventLine;
    QString currFio;
    QString currDep;
    QString currJob;
    QString currTABN;
    QString currHex;
    QString currGuest;
    qint16 currInd = 0;
    int clCurr = 0; // Windows colour values, blue in the high byte
    int clBorder = 0;
    bool Blink = false;
    QString sfnCurr;
    bool HasPhoto = false;
    bool HasVideo = false;
    QByteArray photo;  // the JPEG shown in the photo pane; empty: the placeholder
    QImage photoImage; // the same decoded once, at the size the pane shows it
    QSize photoSize;   // the photo's own size
    QByteArray currJP; // the stop frame, JPEG

    // TFDoor.Clear's half on the data: the photo goes; the stop frame only
    // when the camera pane is cleared too.
    void clear(const TalmoSettings &s, int buttonFace, bool clearVideo);
};

namespace EventRules {

// The group of an event code, which decides colour, blinking and sound.
enum class Group {
    AllowedPass,
    UnknownCode,
    RepeatedPass,
    Prohibited,
    ExitRequest,
    DoorHeldOpen,
    DoorClosed,   // 22: ends a shown door-held-open state
    ClearPanel,   // 128
    RecordedOnly, // 130, 136, 137 and any other watched code
};

Group group(int code);

// The category of a code in a table of watched events: 0 not watched, 1
// entrance pass, 2 exit pass, 3 door state (the first entry of the code).
int category(const std::array<WatchedEvent, RuntimeState::MaxWatchedEvents> &watched, int count, int code);

// Background, blinking and sound of a pass event's group, set on the panel's
// event before it is shown.
void applyGroup(int code, const TalmoSettings &s, PanelEvent &e);

// Whether the card holder is looked up for a pass event (not for 11, 12).
bool looksUpHolder(int code);

// A guest reference: PURPOSE "1" or "2" followed by a whole number gives
// (table, record); anything else none.
std::optional<std::pair<int, int>> guestReference(const QString &purpose);

// The archive's INDICATION: "1" own staff, "4" guest, "0" otherwise.
QString indication(int currInd);

// Whether the archive row of an event takes the shown photo as its TP 1
// picture: only without a guest reference, when a photo was shown and the
// holder is a guest or the ACS keeps no personnel photos of its own.
bool archivesPhoto(const PanelEvent &e, bool acsPhotoFlag);

// The panel an event of category 3 goes to, from the entrance and exit
// panels of the door (-1 when none) and their event times: of two panels,
// the one whose last event is the later.
int doorStatePanel(int entrancePanel, int exitPanel, const QDateTime &entranceTime, const QDateTime &exitTime);

} // namespace EventRules
