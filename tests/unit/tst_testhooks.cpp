// A site's build of the message boxes and the window announcer: the test
// switches in the environment change nothing, boxes are shown and wait for
// the operator, and no window is announced.
#include "uikit/MessageBox.h"
#include "uikit/WindowAnnouncer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>

#include <cstdio>

#include <unistd.h>

class TestTestHooks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Before the first box: the switch is read once.
        qputenv("TALMO_TEST_MESSAGEBOXES", "1");
        qputenv("TALMO_TEST_ANNOUNCE", "1");
    }

    // A confirmation is a real box that the operator answers; it is not answered Yes.
    void boxesAreShown()
    {
        QVERIFY(!MessageBox::recording());
        bool seen = false;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            seen = box->text() == QStringLiteral("Удалить?");
            box->button(QMessageBox::No)->click();
        });
        QVERIFY(!MessageBox::confirm(nullptr, QStringLiteral("Удалить?")));
        QVERIFY(seen);
        QVERIFY(MessageBox::history().isEmpty());
    }

    void windowsAreNotAnnounced()
    {
        QTemporaryFile err;
        QVERIFY(err.open());
        std::fflush(stderr);
        const int saved = ::dup(STDERR_FILENO);
        QVERIFY(::dup2(err.handle(), STDERR_FILENO) >= 0);
        WindowAnnouncer::install(*qApp);
        QWidget w;
        w.setObjectName(QStringLiteral("FProbe"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCoreApplication::processEvents();
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        err.seek(0);
        QVERIFY2(!err.readAll().contains("window shown"), "announced");
    }
};

QTEST_MAIN(TestTestHooks)
#include "tst_testhooks.moc"
