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

// What the start-up asks of the window that runs it: the showing, the asking
// and the parts of the run that live beside the window.
class Host
{
public:
    virtual void showError(const QString &text) = 0;
    virtual void showInformation(const QString &text) = 0;
    // The run must end (the start-up stops after it).
    virtual void end() = 0;
    // A forced end came while a window of the start-up was up.
    virtual bool forced() const = 0;
    // The own tables installed when they are not there, their progress and
    // failures shown.
    virtual void InstallSchema() = 0;
    virtual void showCaption(const QString &caption) = 0;
    // The window's remembered place, and what the settings just read give
    // the panels (their font, the sounds' folder).
    virtual void restoreWindow() = 0;
    // The event journal at `path`: false, with the reason, when it does not open.
    virtual bool openJournal(const QString &path, QString *error) = 0;
    // What the journal holds goes to the archive.
    virtual void replayJournal() = 0;
    // The link's records go to the window's receiver; then the link opens
    // (its result: above 0 when connected).
    virtual void attachLink() = 0;
    virtual qint32 openLink() = 0;
    // Connected: the cameras, the panels and the archive's term.
    virtual void startWork() = 0;
    virtual void startSupervision() = 0;
    // Starts the updater; false when it could not be started.
    virtual bool startUpdater(const QString &program) = 0;

protected:
    virtual ~Host() = default;
};

// The main window's caption, before and after the program's version is known.
QString baseCaption();
QString caption(const FileVersion &version);

// FormCreate: the configuration file, the work log, the ACS database, the
// own tables, the versions, this checkpoint, the settings, the journal and
// the link, in this order; a step that fails tells `host` and, where the run
// cannot go on, ends it. Database failures after the connection are shown
// and stop the start-up; the run then goes on without a link.
void run(RuntimeState &state, TDMTalmo &dm, Host &host);

// An outdated program hands over to the updater, or says why it cannot.
void handOverToUpdater(const RuntimeState &state, const QVariant &doUpdate, Host &host);

// qCountD: the number of doors of a workstation.
int countDoors(TDMTalmo &dm, qint32 point);
// qADoors: the doors of a workstation in NPP order.
QList<PanelLayout::DoorRow> readDoors(TDMTalmo &dm, qint32 point);

} // namespace Startup
