#pragma once

#include "common/IniFile.h"
#include "common/SiteFolder.h"
#include "common/WorkLog.h"
#include "talmo/core/FileVersion.h"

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
    // The longest stop-frame delay, in seconds: what is typed or stored
    // beyond it is taken as it (the field is 16 bits wide).
    static constexpr int MaxDelay = 300;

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
// The keys, defaults and ranges of those read from the configuration file are
// the table of SettingsSchema; a new TalmoSettings holds its defaults.
struct TalmoSettings
{
    TalmoSettings();

    int nLines;
    QString font;
    int blinkInterval;
    bool blinkOpenDoor;
    bool blinkProhibit;
    bool blinkQueryOut;
    bool blinkUnknow;
    qint16 borderWidth;
    int cameraRate; // requests a second to each IP camera, at most

    int colorPers;
    int colorGuest;
    int colorAlienPers;
    int colorBlackList;
    int colorOpenDoor;
    int colorProhibit;
    int colorDouble;
    int colorUnknow;
    int colorQueryOut;
    int colorAllow;

    bool soundsInUse;
    QString soundBlackList;
    QString soundProhibit;
    QString soundRepeat;
    QString soundQueryOut;
    QString soundGuest;
    QString soundOpenDoor;

    std::optional<int> arcTerm; // days; empty when NULL in the database
    QString reportFolder;       // always ends with '/'

    bool operator==(const TalmoSettings &) const = default;
};

// The state shared by the workstation's units for one run, in the parts each
// unit keeps; the others only read them.
struct RuntimeState
{
    static constexpr int MaxWatchedEvents = 32;
    // 16 doors of a workstation, each watching both directions.
    static constexpr int MaxDoorControls = 32;
    static constexpr int MaxCameraSlots = 32;

    enum ConnState : quint16 { Connected = 0, LinkLost = 1, SqlLost = 2 };

    // The start-up: the installation, its settings and the work log.
    QString programFolder; // ends with '/'
    // Where the run writes: Talmo.INI, LOG/, temporary pictures, reports.
    QString siteFolder() const { return SiteFolder::of(programFolder); }
    std::unique_ptr<IniFile> ini;
    WorkLog workLog;
    bool logOn = false;
    QString acsVersionText;
    bool acsVersionFlag = false;
    bool acsPhotoFlag = false;
    qint32 pointNumber = 0;
    QString hostName;
    FileVersion version;
    TalmoSettings settings;

    // The link and the database, kept by their supervision.
    quint16 connState = Connected;
    QString serverName;
    QString registrationName;
    QDateTime serverTime;
    qint32 linkHandle = 0;

    // The windows: the title, the operator logged in, what the guard switched.
    QString mCaption;
    QString operatorText;
    bool doorControl = false;
    bool settingsOpen = false;

    // The event road: which events are watched and where each door's go.
    std::array<WatchedEvent, MaxWatchedEvents> watchedEvents{};
    int watchedCount = 0;
    std::array<TDoorControl, MaxDoorControls> doorControls{};
    int doorControlCount = 0;

    // The camera workers: a slot per camera in use.
    std::array<TCameraSlot, MaxCameraSlots> cameraSlots{};
};
