#pragma once

#include "MaskGeometry.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class TDMTalmo;

// The passages and IP cameras pages without their widgets: the door rows of
// this workstation (CPOINT_DOORS) and the site's IP cameras (TALMO_CAMERAS)
// as the pages list, check and write them. Database errors raise DbError.
namespace Doors {

// A workstation controls at most this many doors.
constexpr int MaxDoors = 16;
// The count is checked before the chooser opens and again for the doors
// chosen: a choice that would pass the limit is refused as a whole.
QString limitMessage();

inline const QString qCameras = QStringLiteral("select * from TALMO_CAMERAS where FlGl=0 order by CODE");
inline const QString qCheckCam =
    QStringLiteral("select d.PN, p.FPCNAME from CPOINT_DOORS d inner join CPOINTS p on d.PN=p.N "
                   "where (d.InpCam=:pCam or d.OutCam=:pCam1) and d.PN<>:pPN");
inline const QString QSeqADr = QStringLiteral("select max(NPP) M from CPOINT_DOORS");

// Dir of a door row.
enum Direction { OneWindow = 0, EntryOnly = 1, ExitOnly = 2, EntryAndExit = 3 };
QStringList directionNames(); // for 0 to 3

inline const QString MaskPresent = QStringLiteral("есть");
inline const QString MaskAbsent = QStringLiteral("нет");
inline const QString MissingParams = QStringLiteral("Не все параметры для камеры заданы!");
inline const QString DeleteDoorQuestion = QStringLiteral("Удалить проход из списка?");
inline const QString DeleteCameraQuestion = QStringLiteral("Удалить запись?");

// A crop mask in the frame's pixels; all four 0 is none.
using Mask = CropMask;

// One row of qADoors. A camera code of 0 stands for none, whether the table
// holds 0 or NULL.
struct DoorRow
{
    std::optional<int> N;
    int PN = 0;
    int DN = 0;
    int NPP = 0;
    int Dir = OneWindow;
    QString CBtn = QStringLiteral("0");
    int InpCam = 0;
    int InpDelay = 0;
    Mask Inp;
    int OutCam = 0;
    int OutDelay = 0;
    Mask Out;
    QString OPIS; // the ACS door's name

    // qADoorsCalcFields.
    QString InM() const { return Inp.anyAboveZero() ? MaskPresent : MaskAbsent; }
    QString OutM() const { return Out.anyAboveZero() ? MaskPresent : MaskAbsent; }
    bool operator==(const DoorRow &) const = default;
};

// The doors of workstation `point` by position.
QList<DoorRow> load(TDMTalmo &dm, int point);
// The row as the table has it now; nothing when it is gone.
std::optional<DoorRow> reload(TDMTalmo &dm, int n);
// A new row (the page's qADoorsNewRecord): keyed from TALMO_GEN_DOORS, no
// buttons, no delays.
DoorRow newDoor(TDMTalmo &dm, int point);
// Before a row is posted: a direction that is not controlled, or has no
// camera, loses its camera and mask. Delays stay.
void dropUnwatchedCameras(DoorRow &row);
// The first fault of a row as typed, naming the column; empty when it may be
// posted.
QString checkDoor(const DoorRow &row);
// Posts a changed row (after dropUnwatchedCameras, which the row then shows).
// A refusal of the database names the door before the database's text.
void post(TDMTalmo &dm, DoorRow &row, bool inserting);
// sbDelADoorClick after the confirmation.
void deleteDoor(TDMTalmo &dm, int n);

// qCountD.
int count(TDMTalmo &dm, int point);
// The door numbers of the chooser's DN text: each integer between the ","s.
QList<int> doorNumbers(const QString &dn);

struct AddResult
{
    QString refused;  // the message shown instead of adding, when not empty
    QList<int> added; // the keys of the new rows, in the order of the choice
};
// The doors chosen in the chooser (sbAddDoorClick) that are not listed yet,
// each positioned after the highest position of the whole table; all or none.
AddResult addDoors(TDMTalmo &dm, int point, const QString &dn);

// TFChDoor's query: the ACS's passages of one kind (RGrTDoor 0 turnstiles,
// 1 barriers, 2 doors, 3 all), its condition line replaced by the choice.
QStringList qDoorsLines(int choice);
struct ChooserRow
{
    int N = 0;
    QString OPIS;
};
QList<ChooserRow> chooserRows(TDMTalmo &dm, int choice);
// BBCheckClick: "," before each marked door in the grid's order, or the
// current row's door alone when none is marked.
QString chosenDN(const QList<ChooserRow> &rows, const QList<int> &markedRows, int currentRow);

// A row of TALMO_CAMERAS.
struct CameraRow
{
    std::optional<int> CODE;
    QString NAME;
    QString IP_ADDR;
    QString SnapShotFile;
    QString C_USER;
    QString C_PSW;
    int PRESSURE = 100;
    int FlGl = 0;
    QString STREAM_URI;
    bool operator==(const CameraRow &) const = default;
};

// qCameras: the IP cameras by code.
QList<CameraRow> loadCameras(TDMTalmo &dm);
std::optional<CameraRow> reloadCamera(TDMTalmo &dm, int code);
// A new camera (the page's qCamerasNewRecord): "Cam" and the new code,
// quality 100, an IP camera.
CameraRow newCamera(TDMTalmo &dm);
// The first fault of a camera as typed, naming the column; empty when it may
// be posted.
QString checkCamera(const CameraRow &row);
// A refusal of the database names the camera before the database's text.
void postCamera(TDMTalmo &dm, const CameraRow &row, bool inserting);
// The snapshot address the cameras page shows, empty without an address.
QString snapshotAddress(const CameraRow &row);

// qAllCam: every camera and channel by name.
QList<CameraRow> allCameras(TDMTalmo &dm);
struct LookupEntry
{
    int code = 0;
    QString name;
};
// UpdateLookupCam: "0" shown as a blank first, then the cameras as given.
QList<LookupEntry> lookupList(const QList<CameraRow> &all);

// Asked before a camera is deleted: the warning naming the other
// workstations that use the camera, empty when there are none. Another
// workstation's doors are not this one's to change.
QString otherComputersMessage(TDMTalmo &dm, const CameraRow &camera, int point);
// This workstation's doors let go of the camera and lose its masks, then
// the camera goes; all or none, so no door is left naming a camera that is
// gone.
void deleteCamera(TDMTalmo &dm, int code, int point);

// What a mask dialog is given (StopParams) or the test frame (bStopClick).
struct MaskRequest
{
    enum Kind { IpCamera, Channel };
    Kind kind = IpCamera;
    QString address;  // IP_ADDR: the camera or the video server
    QString snapshot; // SnapShotFile of an IP camera
    QString user;     // C_USER, or the video server's user
    QString password; // C_PSW, or the video server's password
    QString channel;  // NAME of a channel
    QString sender;   // STREAM_URI of a channel
    QString tempFile; // the channel's picture file, deleted after the dialog
    Mask start;
    bool testFrame = false; // only the frame, no mask buttons
};

// What the mask dialog shows for the direction of `row` (fIn for the entry)
// with `camera`; nothing, with `warning` set, when the camera lacks what its
// kind needs.
std::optional<MaskRequest> maskRequest(const CameraRow &camera, const DoorRow &row, bool fIn, const QString &videoUser,
                                       const QString &videoPassw, const QString &siteFolder, QString *warning);
// bStopClick: the test frame of an IP camera, or the warning.
std::optional<MaskRequest> testFrameRequest(const CameraRow &camera, QString *warning);
// The mask the dialog chose, set on the row's direction.
void setMask(DoorRow &row, bool fIn, const Mask &mask);

} // namespace Doors
