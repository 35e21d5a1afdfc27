#include "FNewVersion.h"
#include "common/SiteFolder.h"
#include "uikit/QtTranslation.h"
#include "uikit/WindowAnnouncer.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    SiteFolder::shareWithGroup();
    QApplication app(argc, argv);
    installQtTranslation(app);
    QApplication::setApplicationName(QStringLiteral("RenewTalmo"));

    RenewTalmo::TFNewVersion window(QCoreApplication::applicationDirPath() + u'/');
    WindowAnnouncer::install(app);

    // No database: the program ends without a word.
    if (!window.FormCreate())
        return 0;
    window.show();
#ifdef TALMO_TEST_HOOKS
    // Unattended runs (the system tests): one run at start, then the window closes.
    if (qEnvironmentVariableIsSet("TALMO_TEST_RENEW_RUN")) {
        QTimer::singleShot(0, &window, [&window] {
            window.BBRenewClick();
            window.close();
        });
    }
#endif
    return app.exec();
}
