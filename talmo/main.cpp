#include "common/SiteFolder.h"
#include "talmo/core/RuntimeState.h"
#include "talmo/db/MData.h"
#include "talmo/shell/MUnit.h"
#include "uikit/QtTranslation.h"
#include "uikit/SignalWatcher.h"
#include "uikit/WindowAnnouncer.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>

int main(int argc, char *argv[])
{
    SiteFolder::shareWithGroup();
    QApplication app(argc, argv);
    installQtTranslation(app);
    QApplication::setApplicationName(QStringLiteral("Talmo"));
    // The title "Талмо" is not set as the display name: the window system
    // would append it to every caption.

    // One workstation per computer: a second start ends at once, silently.
    QLockFile lock(QDir(QDir::tempPath()).filePath(QStringLiteral("Talmo.lock")));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        return 0;

    // Before the window, so that it outlives the window's end: a second
    // signal (a logout's SIGHUP after its SIGTERM, Ctrl+C and a kill) while
    // the end completes the passes under way must not kill the program.
    SignalWatcher signalWatcher;

    RuntimeState state;
    state.programFolder = QCoreApplication::applicationDirPath() + u'/';
    TDMTalmo dm(state);
    TFMain window(state, dm);

    QObject::connect(&signalWatcher, &SignalWatcher::terminateRequested, &window, &TFMain::forcedEnd);
    // After the signal watcher: a window announced is one a signal can end.
    WindowAnnouncer::install(app);

    window.FormCreate();
    if (window.terminated())
        return 0;
    window.show();
    return app.exec();
}
