#pragma once

#include "SettingsRules.h"
#include "talmo/core/RuntimeState.h"

#include <QList>
#include <QString>

#include <functional>

class TDMTalmo;

// The settings dialog's load and save without its widgets: what its pages
// show, filled from the current settings and TALMO_Params, and the saving in
// its fixed order over the configuration file, TALMO_Params and CPOINT_DOORS.
namespace SettingsStore {

// One line of the watched-event list (clbEvents with LEventCod beside it).
struct EventLine
{
    int code = 0;
    QString name;
    bool checked = false;
    bool operator==(const EventLine &) const = default;
};

// What the pages of events, image, sound, archive and update show, and the
// login of the integrated video server.
struct Model
{
    static constexpr int MinArcTerm = 1, MaxArcTerm = 365;

    QString acsVersion;      // EVers
    QList<EventLine> events; // in the order of qEvents
    // The image and sound pages: rows, font, blink, border, colours, sounds
    // (arcTerm and reportFolder of it are not used here).
    TalmoSettings view;
    int updateChoice = SettingsRules::NoUpdate; // RGRenew
    QString httpPath;                           // Ehttp
    QString netPath;                            // ENet
    int arcTerm = MinArcTerm;                   // seTermin
    bool stripedRep = false;                    // ChColorRep
    QString reportPath;                         // DERep, as typed
    QString gbUser;                             // EGUser
    QString gbPassw;                            // EGPassw, plain

    QList<int> eventCodes() const;
    QList<bool> eventChecks() const;
    bool operator==(const Model &) const = default;
};

// What the dialog shows when it opens: the event list marked from the watched set, the
// current settings, the TALMO_Params row, the report folder, and the video
// server's login read from the file. Database errors raise DbError.
Model load(TDMTalmo &dm);

// The steps of saving, numbered as they run.
enum Step : int {
    PostVideoGrids = 1,
    VideoLogin = 2,
    PostDoorsGrid = 3,
    WatchedEvents = 4,
    DoorPositions = 5,
    PanelRows = 6,
    ReportFolder = 7,
    UpdateChoice = 8,
    ParamsRow = 9,
    CurrentSettings = 10,
    IniSettings = 11,
};
QString stepName(int step);
// What a step saves, as the administrator is told it; empty for the steps
// that write nothing.
QString stepSubject(int step);

// The grids of the camera, channel and door pages post what is still being
// edited at their steps; each raises DbError when it fails.
struct Grids
{
    std::function<void()> postVideoGrids; // qCameras, qChannels
    std::function<void()> postDoorsGrid;  // qADoors
    // The first fault of the rows still being edited, empty when none.
    std::function<QString()> rowFaults;
};

struct SaveResult
{
    int failedStep = 0; // 0 when everything was saved
    QString error;      // the database's or the file's message
    QString fault;      // a field refused before anything was written
    bool noEventChosen = false;
    bool ok() const { return failedStep == 0 && fault.isEmpty(); }
};

// The fields of the model that their columns would refuse: the first fault,
// naming the field; empty when the model may be saved.
QString checkModel(const Model &model);

// The box of a save that ended at `failedStep`: what was being saved, which
// steps were saved before it, then the database's or the file's text.
QString failureMessage(int failedStep, const QString &error);

inline const QString NoEventWarning = QStringLiteral("Вы не выбрали ни одного события для отображения!");

// Stores everything in the dialog's order. A field that its
// column would refuse (checkModel, the grids' rowFaults) is warned of through
// the notifier and nothing is written. The model gets what saving changed in
// it (rows lowered to the door count, the update choice and the path edits).
// A failing step ends the save there: the steps before it stay done, the work
// log names the step, and the data module's notifier shows failureMessage
// once; the result says the same. With no event chosen the notifier warns and
// the empty list is stored.
SaveResult save(TDMTalmo &dm, Model &model, const Grids &grids = {});

} // namespace SettingsStore
