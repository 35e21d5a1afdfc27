#pragma once

#include "common/SqlDialect.h"

#include <initializer_list>

#include <QByteArray>
#include <QPair>
#include <QRect>
#include <QList>
#include <QSize>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The ACS's own tables, as the workstation reads them, with a demo site in
// them: objects, controllers, doors, card holders of every kind with photos,
// operators and event names. Tests, the demo and the simulator build on the
// numbers below; keep them stable.
//
// Demo site
// ---------
// Objects (OBJTAB.N): 1 "Главный корпус", 2 "Склад", 3 "Автостоянка".
//
// Doors (DOORSTAB.N / SNSN, object, sensor type, controller CTAB.N):
//    N  SNSN  OPIS                       OBJN  SNSTYPE  CTAB (LINE/ADDR/CTYPE)
//    1   101  Проходная 1, турникет 1       1      19   1 (1/1/'601')
//    2   102  Проходная 1, турникет 2       1      19   1
//    3   103  Проходная 2, турникет 1       1      19   2 (1/2/'601')
//    4   104  Проходная 2, турникет 2       1      19   2
//    5   111  Бухгалтерия                   1       1   3 (1/3/'401')
//    6   112  Серверная                     1       1   3
//    7   113  Отдел кадров                  1       1   3
//    8   121  Шлагбаум, въезд               3      19   4 (2/1/'602')
//    9   122  Шлагбаум, выезд               3      19   4
//   10   131  Склад, ворота                 2       1   5 (2/2/'401')
//   11   132  Склад, проходная              2      19   5
//   12   133  Склад, дверь кладовой         2       1   5
//   13   141  Пожарный выход                1       5   3   (not a passage: the door chooser hides it)
// DOORSTAB.N and SNSN differ on purpose: the ACS names a door by N or by
// SNSN depending on its version, and mixing them up must show.
//
// Card holders (CLITAB.N), kinds (CLITYPES: CLI_KIND -> INDICATION):
//   1 -> '1' own staff, 2 -> '4' guest (one visit), 3 -> '4' guest (temporary
//   pass), 4 -> '0' outside staff, 5 -> '3' service card; kind 9 has no row.
//   N     kind  USER_ID  notes
//   1001  1     5001     photos: personnel, big, small
//   1002  1     5002     photos: personnel, big
//   1003  1     5003     photos: personnel, small (no big one)
//   1004  1     5004     no photo anywhere
//   1005  1     5005     black list; photos: personnel, big
//   1101  4     5101     photos: personnel, big
//   1102  4     5102     photos: personnel, big
//   1103  4     5103     black list; photo: personnel only
//   1201  2     -        PURPOSE "17"   (guest table 1, record 7); PHOTOTAB 1/7, big
//   1202  3     -        PURPOSE "2105" (guest table 2, record 105); PHOTOTAB 2/105, big
//   1203  2     -        PURPOSE ""     (no guest reference); photos: big, small
//   1204  2     -        PURPOSE "Совещание у директора" (no reference); photo: small
//   1205  3     -        PURPOSE "1x7"  (no reference: the rest is no number); no photo
//   1301  5     -        service card; photo: small
//   1901  9     -        kind without a CLITYPES row (qPers finds nothing)
// No holder has the number 9999 (AcsDemo::AbsentHolder).
//
// Guest references: PURPOSE is the guest table's digit ("1" or "2")
// followed by the record number, both read back by the event archive.
//
// Operators (CARTAB): see AcsDemo::operators(); passwords are stored with
// AcsFixture::encodePassword.
namespace AcsDemo {

inline constexpr int ObjMain = 1;
inline constexpr int ObjStore = 2;
inline constexpr int ObjParking = 3;

inline constexpr int DoorTurnstile1 = 1; // SNSN 101
inline constexpr int DoorAccounts = 5;   // SNSN 111
inline constexpr int DoorBarrierIn = 8;  // SNSN 121
inline constexpr int DoorFireExit = 13;  // SNSN 141, sensor type 5

inline constexpr int StaffHolder = 1001;
inline constexpr int StaffNoBigPhoto = 1003;
inline constexpr int StaffNoPhoto = 1004;
inline constexpr int StaffBlackListed = 1005;
inline constexpr int OutsideHolder = 1101;
inline constexpr int OutsideBlackListed = 1103;
inline constexpr int GuestTable1 = 1201;    // PURPOSE "17"
inline constexpr int GuestTable2 = 1202;    // PURPOSE "2105"
inline constexpr int GuestNoPurpose = 1203; // PURPOSE ""
inline constexpr int GuestTextPurpose = 1204;
inline constexpr int GuestBadPurpose = 1205; // PURPOSE "1x7"
inline constexpr int ServiceHolder = 1301;
inline constexpr int HolderWithoutKind = 1901;
inline constexpr int AbsentHolder = 9999;

// Photo sizes per table, so a test can tell by the size where a photo came from.
inline constexpr QSize PersonnelPhotoSize{240, 320}; // PERSONNEL_PHOTOS
inline constexpr QSize BigPhotoSize{300, 400};       // PHOTOS_BIG
inline constexpr QSize SmallPhotoSize{120, 160};     // PHOTOS
inline constexpr QSize GuestPhotoSize{180, 240};     // PHOTOTAB

struct Object
{
    int n;
    QString opis;
};

struct Controller
{
    int n;
    int line;
    int addr;
    QString ctype;
};

struct Door
{
    int n;
    int snsn;
    QString opis;
    int objn;
    int dIn;
    int sensorType; // SNSTAB.SNSTYPE of the door's sensor (N = SNSN)
    int controller; // CTAB.N
};

enum PhotoTable { NoPhoto = 0, PersonnelPhoto = 1, BigPhoto = 2, SmallPhoto = 4, GuestPhoto = 8 };

struct Holder
{
    int n;
    int kind;
    QString surname;    // F_NAME
    QString firstName;  // S_NAME
    QString patronymic; // M_NAME
    bool female;
    QString depar;
    QString job;
    int levelKd;
    QString numKd; // 8 hexadecimal digits
    QString number;
    QString purpose;
    // PERSONNEL row when userId > 0
    int userId;
    bool blackList;
    QString tabn;
    QString num;
    int photos; // PhotoTable flags
    int guestTab; // PHOTOTAB key when GuestPhoto
    int guestRec;

    QString fio() const { return surname + u' ' + firstName + u' ' + patronymic; }
};

struct Operator
{
    int n;
    QString login;
    QString password;
    QByteArray rightmask;
};

struct Event
{
    int n;
    QString text;
};

const QList<Object> &objects();
const QList<Controller> &controllers();
const QList<Door> &doors();
// Sensors that are no door: (N, SNSTYPE, TCN).
struct Sensor
{
    int n;
    int type;
    int controller;
};
const QList<Sensor> &otherSensors();
// kind -> INDICATION
const QList<QPair<int, QString>> &holderKinds();
const QList<Holder> &holders();
// The administrator "admin" first, then one operator per right and the odd cases.
const QList<Operator> &operators();
const QList<Event> &events();

const Door *door(int n);
const Holder *holder(int n);
const Operator *oper(const QString &login);

} // namespace AcsDemo

namespace AcsFixture {

using SqlDialect::Backend;

struct Options
{
    // Without demo data the tables hold only what the ACS itself ships with:
    // versions, server name, event names, holder kinds, counters and "admin".
    bool withDemoData = true;
    bool withOperFactors = true;
    QString serverName = QStringLiteral("127.0.0.1:7800");
    QString acsVersion = QStringLiteral("5.16.3");
};

struct Report
{
    int tables = 0;
    int rows = 0;
};

// One door watched by a workstation (a row of CPOINT_DOORS).
struct WorkstationDoor
{
    int doorN = 0;   // DOORSTAB.N
    int dir = 0;     // 0 both in one panel, 1 entrance, 2 exit, 3 both in two panels
    bool buttons = true; // CBtn "1"
    int inpCam = 0;
    int inpDelay = 0;
    int outCam = 0;
    int outDelay = 0;
    QRect inpMask{}; // the stop frame's mask of the entrance; null: none
    QRect outMask{};
};

// A camera of TALMO_CAMERAS.
struct Camera
{
    int code = 0;
    QString name;
    QString address;      // IP_ADDR: host or host:port
    QString snapshotFile; // SnapShotFile
    QString user;
    QString password;
    int quality = 70; // PRESSURE
    bool videoChannel = false; // FlGl 1
    QString streamUri;
};

// Adds cameras to TALMO_CAMERAS (the workstation's tables must exist).
bool addCameras(QSqlDatabase &db, const QList<Camera> &cameras, QString *error);

// The demo workstation's doors: seven panels over six doors of every
// direction kind, most with door commands; with `cameras`, the turnstile
// (both directions), the accounts door and the barrier have IP cameras 1–3,
// the store gate video channel 4 (demoCameras), with delays and masks.
QList<WorkstationDoor> demoWorkstationDoors(bool cameras = false);
// The demo's IP cameras 1–3, served at 127.0.0.1:basePort, basePort + 1 and
// basePort + 2 (TalmoSim camera), snapshot "snapshot.jpg", 1280×720; and
// camera 4, the sender "Стоянка" of the video server at basePort + 3
// (TalmoSim video), on the store gate.
QList<Camera> demoCameras(int basePort);

// Installs the workstation's own tables when they are missing and registers
// a workstation for the host name (upper-cased, as the workstation does)
// watching the doors in order. Answers the workstation's number, 0 on error.
int addWorkstation(QSqlDatabase &db, const QString &hostName, const QList<WorkstationDoor> &doors, QString *error);

// The ACS tables in creation order (OperFactors last, when asked for).
QStringList acsTables(bool withOperFactors = true);
// The workstation's own tables, which live beside them in the same database.
QStringList workstationTables();

// Creates the ACS tables (and on PostgreSQL the function GetIdObject) and
// fills them, in one transaction. Fails when any of them exists already.
bool create(QSqlDatabase &db, const Options &options, QString *error, Report *report = nullptr);

// True when any ACS table exists in db.
bool hasAcsTables(const QSqlDatabase &db);

// Drops the ACS tables, GetIdObject and the workstation's own tables (they
// refer to the ACS's counters and doors and make no sense without them).
bool dropAll(QSqlDatabase &db, QString *error);

// The same as create() as a script of statements for the backend; on SQL
// Server batches are separated by "GO" lines.
QString script(Backend backend, const Options &options);

// The operator password encoding: byte k of the result is
// T[10 * (sum of the login's bytes mod 4) + k] XOR byte k of the password, the
// texts taken as Windows-1251. Empty for a password longer than its row allows.
QByteArray encodePassword(const QString &login, const QString &password);
// The 40-byte table T.
QByteArray passwordTable();

// Rights bits of CARTAB.rightmask the workstation reads.
inline constexpr int RightDoorControl = 3;
inline constexpr int RightArchive = 45;
QByteArray rightmask(std::initializer_list<int> bits, int length);

} // namespace AcsFixture
