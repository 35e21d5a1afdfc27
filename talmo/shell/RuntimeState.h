#pragma once

#include "IniFile.h"
#include "WorkLog.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <memory>
#include <optional>

// One watched event code with its direction marks.
struct WatchedEvent
{
    qint32 code = 0;
    bool entrance = false;
    bool exit = false;
};

// One watched pair of ACS door and direction, routing events to a panel.
struct TDoorControl
{
    qint32 SNSN = 0;
    qint32 DoorN = 0;
    qint32 PanelIndex = -1;
    qint16 Dir = 0; // 1 entrance, 2 exit
    qint32 Camera = 0;
    qint16 Delay = 0;
    qint32 X1 = 0;
    qint32 Y1 = 0;
    qint32 X2 = 0;
    qint32 Y2 = 0;
};

// One camera in use.
struct TCameraSlot
{
    qint32 code = 0;
    int kind = 0; // 0 IP camera, 1 integrated video channel
    int worker = 0;
    int quality = 0;
};

// Values read by TDMTalmo::SetParams: the running workstation's settings.
struct TalmoSettings
{
    int nLines = 1;
    QString font = QStringLiteral("Times New Roman");
    int blinkInterval = 500;
    bool blinkOpenDoor = false;
    bool blinkProhibit = false;
    bool blinkQueryOut = false;
    bool blinkUnknow = false;
    qint16 borderWidth = 4;

    int colorPers = 8421504;
    int colorGuest = 8388608;
    int colorAlienPers = 65280;
    int colorBlackList = 255;
    int colorOpenDoor = 8421504;
    int colorProhibit = 255;
    int colorDouble = 128;
    int colorUnknow = 255;
    int colorQueryOut = 16776960;
    int colorAllow = 32768;

    bool soundsInUse = false;
    QString soundBlackList;
    QString soundProhibit;
    QString soundRepeat;
    QString soundQueryOut;
    QString soundGuest;
    QString soundOpenDoor;

    std::optional<int> arcTerm; // days; empty when NULL in the database
    QString reportFolder;       // always ends with '/'
};

// Four-part program version.
struct FileVersion
{
    quint16 major = 0;
    quint16 minor = 0;
    quint16 release = 0;
    quint16 build = 0;

    QString toString() const
    {
        return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
    }
    friend auto operator<=>(const FileVersion &, const FileVersion &) = default;
};

// The state shared by the workstation's units for one run.
struct RuntimeState
{
    static constexpr int MaxWatchedEvents = 32;
    // 16 doors of a workstation, each watching both directions.
    static constexpr int MaxDoorControls = 32;
    static constexpr int MaxCameraSlots = 32;

    enum ConnState : quint16 { Connected = 0, LinkLost = 1, SqlLost = 2 };

    QString programFolder; // ends with '/'
    std::unique_ptr<IniFile> ini;
    WorkLog workLog;
    bool logOn = false;
    quint16 connState = Connected;
    QString operatorText;
    QString acsVersionText;
    bool acsVersionFlag = false;
    bool acsPhotoFlag = false;
    qint32 pointNumber = 0;
    QString hostName;
    QString serverName;
    QString registrationName;
    QDateTime serverTime;
    qint32 linkHandle = 0;
    bool doorControl = false;
    bool settingsOpen = false;
    QString mCaption;
    FileVersion version;

    std::array<WatchedEvent, MaxWatchedEvents> watchedEvents{};
    int watchedCount = 0;

    std::array<TDoorControl, MaxDoorControls> doorControls{};
    int doorControlCount = 0;

    std::array<TCameraSlot, MaxCameraSlots> cameraSlots{};

    TalmoSettings settings;
};
