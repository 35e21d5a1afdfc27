// The help commands: which page each shows and what the operator is told
// when a page is missing or the viewer cannot show it.

#include "talmo/core/HelpPages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestHelpPages : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_program;

private Q_SLOTS:
    void initTestCase()
    {
        m_program = m_dir.path() + u'/';
        QVERIFY(QDir().mkpath(HelpPages::folder(m_program)));
        for (const char *page : {"index.html", "111.html"}) {
            QFile f(HelpPages::folder(m_program) + QLatin1String(page));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }

    void run_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("data");
        QTest::addColumn<bool>("viewerShows");
        QTest::addColumn<QString>("shown"); // the page the viewer was given, empty for none
        QTest::addColumn<QString>("told");
        QTest::newRow("contents") << 0 << 0 << true << "index.html" << QString();
        QTest::newRow("contents, viewer fails") << 0 << 0 << false << "index.html"
                                                << "Help-файл не доступен!";
        QTest::newRow("page") << 1 << 111 << true << "111.html" << QString();
        QTest::newRow("page, viewer fails") << 1 << 111 << false << "111.html"
                                            << "Топик не найден!";
        QTest::newRow("missing page") << 1 << 999 << true << QString() << "Топик не найден!";
        QTest::newRow("command 0 with data") << 0 << 5 << true << QString() << QString();
        QTest::newRow("other command") << 2 << 111 << true << QString() << QString();
    }
    void run()
    {
        QFETCH(int, command);
        QFETCH(int, data);
        QFETCH(bool, viewerShows);
        QFETCH(QString, shown);
        QFETCH(QString, told);
        QString given;
        const HelpPages::Viewer viewer = [&](const QString &path) {
            given = path;
            return viewerShows;
        };
        QCOMPARE(HelpPages::run(m_program, viewer, quint16(command), data), told);
        QCOMPARE(given, shown.isEmpty() ? QString() : HelpPages::folder(m_program) + shown);
    }

    void noViewerOrNoContents()
    {
        QCOMPARE(HelpPages::run(m_program, {}, 0, 0), QStringLiteral("Help-файл не доступен!"));
        QCOMPARE(HelpPages::run(m_program, {}, 1, 111), QStringLiteral("Топик не найден!"));
        const QTemporaryDir bare;
        QCOMPARE(HelpPages::run(
                     bare.path() + u'/', [](const QString &) { return true; }, 0, 0),
                 QStringLiteral("Файл помощи не найден!"));
    }
};

QTEST_GUILESS_MAIN(TestHelpPages)
#include "tst_helppages.moc"
