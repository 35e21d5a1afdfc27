#pragma once

#include "PanelLayout.h"
#include "RuntimeState.h"

#include <QStringList>
#include <QVariant>

#include <functional>

class TDMTalmo;

// The start-up decisions that need no window.
namespace Startup {

// True for ACS versions 16 and 17.0 (characters 3–4 "16", or 3–6 "17.0").
bool acsVersionFlag(const QString &versionText);

// The ACS version text from VERSIONTAB (empty when there is no row).
QString readAcsVersion(TDMTalmo &dm);

enum class VersionOutcome { Equal, Updated, Outdated };
struct VersionCheck
{
    VersionOutcome outcome = VersionOutcome::Equal;
    FileVersion stored;
    QVariant doUpdate; // of the TALMO_Params row, when outdated
};

// Compares the program with the TALMO_Params row; a newer program writes its
// version into the row (a row is added when the table is empty).
VersionCheck checkVersion(TDMTalmo &dm, const FileVersion &program);

// "COMPNAME" of the first COMPTAB row, or empty.
QString readServerName(TDMTalmo &dm);

// The workstation's number for this host, registering it when new as the
// highest number plus one. Workstations starting together may pick the same
// number: the one whose insert comes second tries again with a fresh number,
// after a short random pause, up to registerAttempts times; a host that was
// registered meanwhile takes the number it got. `beforeInsert` runs between
// the reading of a number and its insert (the tests take the number there).
inline constexpr int registerAttempts = 20;
qint32 registerCheckpoint(TDMTalmo &dm, const QString &hostName,
                          const std::function<void(qint32 number)> &beforeInsert = {});

// Installs the system's own tables from the script unless they are there.
struct SchemaInstallResult
{
    bool alreadyInstalled = false;
    QStringList errorList; // REList lines; empty when every statement ran
};
using ProgressStep = std::function<void(int done, int total)>;
// Whether the own tables are there (the probe).
bool schemaInstalled(TDMTalmo &dm);
// Runs the script: each statement ends with "@"; one transaction per statement.
SchemaInstallResult runSchemaScript(TDMTalmo &dm, const QStringList &lines, const ProgressStep &progress);

// qCountD: the number of doors of a workstation.
int countDoors(TDMTalmo &dm, qint32 point);
// qADoors: the doors of a workstation in NPP order.
QList<PanelLayout::DoorRow> readDoors(TDMTalmo &dm, qint32 point);

} // namespace Startup
