#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// The offscreen screen of a site's size: Qt's offscreen platform has an
// 800x600 screen unless told otherwise, and a window that asks for more is
// shrunk to it (16 panels become 100x380). Call before QApplication; nothing
// changes when another platform is asked for.
inline void offscreenOfSiteSize(int width = 1920, int height = 1080)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "offscreen")
        return;
    const QString path = QDir::temp().filePath(QStringLiteral("talmo-bench-screen-%1x%2.json").arg(width).arg(height));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    f.write(QStringLiteral("{ \"screens\": [ { \"name\": \"site\", \"x\": 0, \"y\": 0, \"width\": %1, \"height\": %2, "
                           "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1 } ] }\n")
                .arg(width)
                .arg(height)
                .toUtf8());
    f.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toLocal8Bit());
}
