#include "FMain.h"
#include "SignalWatcher.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("RestartTalmo"));

    RestartTalmo::TFMain window(QCoreApplication::applicationDirPath() + u'/');

    // A shutdown or Ctrl+C gives up the restart like closing the window does.
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminateRequested, &window, &RestartTalmo::TFMain::giveUp);

    if (!window.FormCreate())
        return 0;
    window.show();
    return app.exec();
}
