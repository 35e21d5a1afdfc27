#pragma once

#include "talmo/core/RuntimeState.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <span>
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

// The ACS event codes the workstation knows by number. The ACS gives every
// code its own name (EVENTTAB); the variants of an allowed pass that the
// workstation treats alike keep their number in their name.
enum Code : qint32 {
    PassIn = 7,
    PassOut = 8,
    PassIn9 = 9,
    PassOut10 = 10,
    UnknownCardIn = 11,
    UnknownCardOut = 12,
    RepeatedPassIn = 13,
    RepeatedPassOut = 14,
    DoorClosed = 22,
    ProhibitedIn = 25,
    ExitRequest = 29,
    ProhibitedOut = 32,
    PassIn49 = 49,
    PassIn55 = 55,
    ClearPanel = 128,
    DoorHeldOpen = 129,
    CloseDoorCommand = 130,
    OpenEntranceCommand = 136,
    OpenExitCommand = 137,
    EntranceEvent142 = 142, // known to the archive viewer's entry set only
    PassIn166 = 166,
    PassOut167 = 167,
    PassIn168 = 168,
    PassOut169 = 169,
};

// The group of an event code, which decides colour, blinking and sound.
enum class Group {
    AllowedPass,
    UnknownCode,
    RepeatedPass,
    Prohibited,
    ExitRequest,
    DoorHeldOpen,
    DoorClosed,   // ends a shown door-held-open state
    ClearPanel,   // clears the panel
    RecordedOnly, // door commands and any other watched code
};

// The direction of an event: a pass, or a door command's side.
enum class Direction { None, Entrance, Exit };

// One known code.
struct CodeInfo
{
    Code code;
    Group group;
    Direction direction;
    bool offered;            // one of the events the settings and the viewer list (qEvents)
    QStringView commandText; // the text a door command carries; empty for the ACS's own events
};

// Every known code, in ascending order.
std::span<const CodeInfo> codes();
// The entry of a code; nullptr for a code the table does not know.
const CodeInfo *find(int code);

Group group(int code); // RecordedOnly for an unknown code
Direction direction(int code);

// The category of a watched event, which decides its road; door commands'
// records have none. The values are the door-control directions (1, 2) for
// the two passes and are what the journal stores.
enum Category : int { NoCategory = 0, EntrancePass = 1, ExitPass = 2, DoorState = 3 };

constexpr bool isPass(int category)
{
    return category == EntrancePass || category == ExitPass;
}

// The watched-event entry of a code: the entrance or exit mark for a pass
// event of that direction, neither for any other code.
WatchedEvent watchedEntry(qint32 code);

// The category of a code in a table of watched events, by the first entry
// of the code: exit mark, else entrance mark, else door state.
Category category(const std::array<WatchedEvent, RuntimeState::MaxWatchedEvents> &watched, int count, int code);

// Background, blinking and sound of a pass event's group, set on the panel's
// event before it is shown.
void applyGroup(int code, const TalmoSettings &s, PanelEvent &e);

// Whether the card holder is looked up for a pass event (not for an
// unknown card).
bool looksUpHolder(int code);

// Door states that only clear a panel (22, 128): the panel shows no time
// and the archive writes no row.
bool clearsPanel(int code);

// The archive viewer draws the rows of unknown-card and prohibited passes red.
bool isRedRow(int code);

// The text a door command carries to the ACS and shows on its panel; empty
// for any other code.
QString commandText(int code);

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
