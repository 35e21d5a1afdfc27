// Number fields of the settings and the viewer: what is typed beyond the
// range is brought to its nearer end, never cut by a refused keystroke.

#include "talmo/shell/SpinEdit.h"

#include <QApplication>
#include <QLineEdit>
#include <QtTest>

class TestSpinEdit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typedValues_data()
    {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("value");
        QTest::newRow("archive term 400 days of 365") << 1 << 365 << QStringLiteral("400") << 365;
        QTest::newRow("blink 30000 ms of 20000") << 100 << 20000 << QStringLiteral("30000") << 20000;
        QTest::newRow("border 20 of 15") << 0 << 15 << QStringLiteral("20") << 15;
        QTest::newRow("below the range") << 100 << 20000 << QStringLiteral("5") << 100;
        QTest::newRow("within") << 1 << 365 << QStringLiteral("45") << 45;
        QTest::newRow("beyond 32 bits") << 1 << 365 << QStringLiteral("99999999999") << 365;
    }
    void typedValues()
    {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(QString, typed);
        QFETCH(int, value);
        QWidget window;
        auto *edit = new SpinEdit(&window);
        auto *other = new QLineEdit(&window);
        edit->setRange(min, max);
        edit->setValue(min);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), typed); // kept as typed while editing
        // Editing ends when the field loses the focus, as in the dialog.
        other->setFocus();
        QTRY_COMPARE(edit->value(), value);
        QCOMPARE(edit->text(), QString::number(value));
    }

    void letterRefused()
    {
        SpinEdit edit;
        edit.setRange(1, 365);
        edit.setValue(30);
        edit.selectAll();
        QTest::keyClicks(&edit, QStringLiteral("x"));
        QCOMPARE(edit.value(), 30);
    }
};

QTEST_MAIN(TestSpinEdit)
#include "tst_spinedit.moc"
