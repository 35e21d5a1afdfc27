// Qt's own texts in Russian: the buttons of the message boxes and the
// dialogs Qt draws itself.

#include "uikit/QtTranslation.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

class TestQtTranslation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(installQtTranslation(*QCoreApplication::instance())); }

    void buttons_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("Yes") << int(QDialogButtonBox::Yes) << QStringLiteral("Да");
        QTest::newRow("No") << int(QDialogButtonBox::No) << QStringLiteral("Нет");
        QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << QStringLiteral("Отмена");
        QTest::newRow("Save") << int(QDialogButtonBox::Save) << QStringLiteral("Сохранить");
    }
    void buttons()
    {
        QFETCH(int, button);
        QFETCH(QString, text);
        QMessageBox box(QMessageBox::Question, QStringLiteral("Талмо"), QStringLiteral("Завершить работу программы?"),
                        QMessageBox::StandardButtons(button));
        QAbstractButton *b = box.button(QMessageBox::StandardButton(button));
        QVERIFY(b);
        QCOMPARE(b->text().remove(u'&'), text);
    }

    // Pictures for a person to look at: TALMO_TEST_SHOTS names a folder.
    void shots()
    {
        const QString folder = qEnvironmentVariable("TALMO_TEST_SHOTS");
        if (folder.isEmpty())
            QSKIP("TALMO_TEST_SHOTS names no folder");
        QMessageBox box(QMessageBox::Question, QStringLiteral("Талмо"), QStringLiteral("Завершить работу программы?"),
                        QMessageBox::Yes | QMessageBox::No);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY(box.grab().save(QDir(folder).filePath(QStringLiteral("messagebox_ru.png"))));
        QFileDialog files(nullptr, QStringLiteral("Папка отчетов"), QDir::tempPath());
        files.setOption(QFileDialog::DontUseNativeDialog);
        files.resize(640, 400);
        files.show();
        QVERIFY(QTest::qWaitForWindowExposed(&files));
        QVERIFY(files.grab().save(QDir(folder).filePath(QStringLiteral("filedialog_ru.png"))));
    }
};

QTEST_MAIN(TestQtTranslation)
#include "tst_qttranslation.moc"
