#include "EventRules.h"

void PanelEvent::clear(const TalmoSettings &s, int buttonFace, bool clearVideo)
{
    eventLine.clear();
    clCurr = s.colorAllow;
    clBorder = buttonFace;
    sfnCurr.clear();
    currTABN.clear();
    currGuest.clear();
    currFio.clear();
    currDep.clear();
    currJob.clear();
    currHex.clear();
    CLIN = 0;
    currUID = 0;
    currInd = 0;
    Blink = false;
    HasPhoto = false;
    photo.clear();
    photoImage = QImage();
    photoSize = QSize();
    if (clearVideo)
        currJP.clear();
}

namespace EventRules {

Group group(int code)
{
    switch (code) {
    case 7:
    case 9:
    case 49:
    case 55:
    case 166:
    case 168:
    case 8:
    case 10:
    case 167:
    case 169:
        return Group::AllowedPass;
    case 11:
    case 12:
        return Group::UnknownCode;
    case 13:
    case 14:
        return Group::RepeatedPass;
    case 25:
    case 32:
        return Group::Prohibited;
    case 29:
        return Group::ExitRequest;
    case 129:
        return Group::DoorHeldOpen;
    case 22:
        return Group::DoorClosed;
    case 128:
        return Group::ClearPanel;
    default:
        return Group::RecordedOnly;
    }
}

void applyGroup(int code, const TalmoSettings &s, PanelEvent &e)
{
    e.Blink = false;
    switch (group(code)) {
    case Group::UnknownCode:
        e.clCurr = s.colorUnknow;
        e.Blink = s.blinkUnknow;
        break;
    case Group::RepeatedPass:
        e.clCurr = s.colorDouble;
        e.sfnCurr = s.soundRepeat;
        break;
    case Group::Prohibited:
        e.clCurr = s.colorProhibit;
        e.Blink = s.blinkProhibit;
        e.sfnCurr = s.soundProhibit;
        break;
    case Group::ExitRequest:
        e.clCurr = s.colorQueryOut;
        e.Blink = s.blinkQueryOut;
        e.sfnCurr = s.soundQueryOut;
        break;
    case Group::DoorHeldOpen:
        e.clCurr = s.colorOpenDoor;
        e.Blink = s.blinkOpenDoor;
        e.sfnCurr = s.soundOpenDoor;
        break;
    default:
        e.clCurr = s.colorAllow;
        break;
    }
}

int category(const std::array<WatchedEvent, RuntimeState::MaxWatchedEvents> &watched, int count, int code)
{
    for (int i = 0; i < count && i < RuntimeState::MaxWatchedEvents; ++i) {
        const WatchedEvent &e = watched[i];
        if (e.code == code) {
            if (e.exit)
                return 2;
            if (e.entrance)
                return 1;
            return 3;
        }
    }
    return 0;
}

bool looksUpHolder(int code)
{
    return code != 11 && code != 12;
}

std::optional<std::pair<int, int>> guestReference(const QString &purpose)
{
    if (purpose.size() < 2 || (purpose[0] != u'1' && purpose[0] != u'2'))
        return std::nullopt;
    const QString rest = purpose.mid(1);
    // Digits only: no sign, blanks or a second number hidden in the text.
    for (QChar c : rest) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const int record = rest.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return std::make_pair(purpose[0] == u'1' ? 1 : 2, record);
}

QString indication(int currInd)
{
    switch (currInd) {
    case 1:
        return QStringLiteral("1");
    case 4:
        return QStringLiteral("4");
    default:
        return QStringLiteral("0");
    }
}

bool archivesPhoto(const PanelEvent &e, bool acsPhotoFlag)
{
    return e.currGuest.isEmpty() && e.HasPhoto && (e.currInd == 4 || !acsPhotoFlag);
}

int doorStatePanel(int entrancePanel, int exitPanel, const QDateTime &entranceTime, const QDateTime &exitTime)
{
    if (entrancePanel < 0)
        return exitPanel;
    if (exitPanel < 0)
        return entrancePanel;
    return exitTime > entranceTime ? exitPanel : entrancePanel;
}

} // namespace EventRules
