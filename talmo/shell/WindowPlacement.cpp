#include "WindowPlacement.h"

#include "common/IniFile.h"
#include "talmo/core/WindowFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace WindowPlacement {

void restore(QWidget *window, const IniFile &ini, const QString &section, const QRect &defaults,
             const QSize &fallback)
{
    QList<QRect> available;
    for (const QScreen *screen : QGuiApplication::screens())
        available.append(screen->availableGeometry());
    const QScreen *primary = QGuiApplication::primaryScreen();
    const QRect r = WindowFit::fitToScreens(ini.readInteger(section, QStringLiteral("Left"), defaults.x()),
                                            ini.readInteger(section, QStringLiteral("Top"), defaults.y()),
                                            ini.readInteger(section, QStringLiteral("Width"), defaults.width()),
                                            ini.readInteger(section, QStringLiteral("Height"), defaults.height()),
                                            available, primary ? primary->availableGeometry() : QRect(), fallback);
    window->move(r.topLeft());
    window->resize(r.size());
}

void save(const QWidget *window, IniFile &ini, const QString &section)
{
    ini.writeInteger(section, QStringLiteral("Left"), window->x());
    ini.writeInteger(section, QStringLiteral("Top"), window->y());
    ini.writeInteger(section, QStringLiteral("Width"), window->width());
    ini.writeInteger(section, QStringLiteral("Height"), window->height());
}

} // namespace WindowPlacement
