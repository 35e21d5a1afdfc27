// A report opened with the desktop's application: told from a failed
// opening, which xdg-open reports only after it has started.

#include "uikit/MessageBox.h"

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestOpenDocument : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nothingTakesTheFile()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
            QSKIP("no xdg-open here");
        // A desktop without a single application: xdg-open fails.
        QTemporaryDir empty;
        for (const char *name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            qputenv(name, empty.path().toUtf8());
        qunsetenv("BROWSER");
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Отчет.ods"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        QVERIFY(!MessageBox::recording());
        QVERIFY(!MessageBox::openDocument(file));
    }
};

QTEST_MAIN(TestOpenDocument)
#include "tst_opendocument.moc"
