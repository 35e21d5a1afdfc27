#include "FNewVersion.h"
#include "WindowAnnouncer.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("RenewTalmo"));

    RenewTalmo::TFNewVersion window(QCoreApplication::applicationDirPath() + u'/');
    WindowAnnouncer::install(app);

    // No database: the program ends without a word.
    if (!window.FormCreate())
        return 0;
    window.show();
    return app.exec();
}
