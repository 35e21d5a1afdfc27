#include "FMain.h"
#include "common/SiteFolder.h"
#include "uikit/QtTranslation.h"
#include "uikit/SignalWatcher.h"
#include "uikit/WindowAnnouncer.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    SiteFolder::shareWithGroup();
    QApplication app(argc, argv);
    installQtTranslation(app);
    QApplication::setApplicationName(QStringLiteral("RestartTalmo"));

    RestartTalmo::TFMain window(QCoreApplication::applicationDirPath() + u'/');

    // A shutdown or Ctrl+C gives up the restart like closing the window does.
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminateRequested, &window, &RestartTalmo::TFMain::giveUp);
    // After the signal watcher: a window announced is one a signal can end.
    WindowAnnouncer::install(app);

    if (!window.FormCreate())
        return 0;
    window.show();
    return app.exec();
}
