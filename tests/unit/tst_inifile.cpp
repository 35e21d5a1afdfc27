#include "common/Cp1251.h"
#include "common/IniFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestIniFile : public QObject
{
    Q_OBJECT

private:
    // Removed with everything in it when the test object is destroyed. Tests that need a file name
    // without a file behind it build one from this folder directly.
    QTemporaryDir m_dir;
    QString write(const QByteArray &content)
    {
        // Static, so the number goes on counting over rows and tests: t1.ini, t2.ini and so on. No
        // file is written twice, and a row cannot read what an earlier one left.
        static int n = 0;
        const QString name = m_dir.filePath(QStringLiteral("t%1.ini").arg(++n));
        QFile f(name);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        // The destructor of f closes and flushes the file on return, so the caller's IniFile finds
        // it complete.
        return name;
    }
    static QByteArray readAll(const QString &name)
    {
        // Opened without the Text flag, so CR LF comes back as two bytes and the comparisons can
        // see line endings.
        QFile f(name);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private Q_SLOTS:
    // The default 7 differs from every number that should parse, so a 7 in the result can only
    // mean that the value was rejected.
    void integers_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("def");
        QTest::addColumn<int>("expected");
        QTest::newRow("decimal") << QByteArray("500") << 7 << 500;
        // 0x1F4 is 256 + 15 * 16 + 4 = 500, the same number as in the decimal row. The next two
        // rows vary the prefix and the case of the digits.
        QTest::newRow("hex 0x") << QByteArray("0x1F4") << 7 << 500;
        QTest::newRow("hex 0X") << QByteArray("0X1f4") << 7 << 500;
        QTest::newRow("hex $") << QByteArray("$1F4") << 7 << 500;
        QTest::newRow("negative") << QByteArray("-5") << 7 << -5;
        QTest::newRow("spaces around") << QByteArray("  42  ") << 7 << 42;
        QTest::newRow("word") << QByteArray("yes") << 7 << 7;
        QTest::newRow("empty") << QByteArray("") << 7 << 7;
        // The value counts only as a whole: the leading 12 must not be taken by itself.
        QTest::newRow("trailing junk") << QByteArray("12ab") << 7 << 7;
        QTest::newRow("bad hex") << QByteArray("0xZZ") << 7 << 7;
        QTest::newRow("colour white") << QByteArray("16777215") << 7 << 16777215;
        // Above 2147483647, the largest int, so the default is expected and not a wrapped or
        // clipped number.
        QTest::newRow("too large") << QByteArray("99999999999") << 7 << 7;
    }
    void integers()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, def);
        QFETCH(int, expected);
        const IniFile ini(write("[Blink]\r\nInterval=" + value + "\r\n"));
        QCOMPARE(ini.readInteger(QStringLiteral("Blink"), QStringLiteral("Interval"), def), expected);
    }

    // Where a value should parse, the default is the opposite of the expected result. The word
    // "yes" comes with both defaults, which shows that the default is returned and not a fixed
    // false.
    void booleans_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("def");
        QTest::addColumn<bool>("expected");
        QTest::newRow("1") << QByteArray("1") << false << true;
        QTest::newRow("2 counts as true") << QByteArray("2") << false << true;
        QTest::newRow("0") << QByteArray("0") << true << false;
        QTest::newRow("yes is no number") << QByteArray("yes") << false << false;
        QTest::newRow("yes keeps default true") << QByteArray("yes") << true << true;
        // 0x10 is 16, so hexadecimal is understood here too, and a value other than zero is true.
        QTest::newRow("hex 0x10") << QByteArray("0x10") << false << true;
    }
    void booleans()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, def);
        QFETCH(bool, expected);
        // Lines end in a bare LF here, while the integer test uses CR LF; both must be read.
        const IniFile ini(write("[Sounds]\nInUse=" + value + "\n"));
        QCOMPARE(ini.readBool(QStringLiteral("Sounds"), QStringLiteral("InUse"), def), expected);
    }

    // The case differs in both directions: the file has a lower case hostname and an upper case
    // LOG, the calls use mixed case.
    void namesIgnoreCase()
    {
        const IniFile ini(write("[loginK]\r\nhostname=srv\r\n[PARAMS]\r\nLOG=1\r\n"));
        QCOMPARE(ini.readString(QStringLiteral("LoginK"), QStringLiteral("HostName"), QString()), QStringLiteral("srv"));
        QVERIFY(ini.readBool(QStringLiteral("Params"), QStringLiteral("Log"), false));
    }

    void missingFileIsEmpty()
    {
        IniFile ini(m_dir.filePath(QStringLiteral("absent.ini")));
        QCOMPARE(ini.readString(QStringLiteral("LoginK"), QStringLiteral("HostName"), QStringLiteral("(local)")),
                 QStringLiteral("(local)"));
        QCOMPARE(ini.readInteger(QStringLiteral("LoginK"), QStringLiteral("MSSQL"), 2000), 2000);
        // Neither the constructor nor a read that falls back to its default may leave a file
        // behind.
        QVERIFY(!QFile::exists(ini.fileName()));
        // The first write creates it.
        QVERIFY(ini.writeInteger(QStringLiteral("FMain"), QStringLiteral("Left"), 10));
        QCOMPARE(readAll(ini.fileName()), QByteArray("[FMain]\r\nLeft=10\r\n"));
    }

    void writesReachTheFileAtOnce()
    {
        // The section and key are in lower case here but mixed case in the calls below, so a write
        // has to find the existing line instead of adding a second one.
        const QString name = write("; comment kept\r\n[fmain]\r\nleft=5\r\n\r\n[Other]\r\nA=1\r\n");
        IniFile ini(name);
        QVERIFY(ini.writeInteger(QStringLiteral("FMain"), QStringLiteral("Left"), 120));
        QVERIFY(ini.writeBool(QStringLiteral("FMain"), QStringLiteral("ToolBar"), false));
        QVERIFY(ini.writeString(QStringLiteral("New"), QStringLiteral("Key"), QStringLiteral("v")));
        // A second reader sees every write without the first object closing.
        const IniFile other(name);
        QCOMPARE(other.readInteger(QStringLiteral("FMain"), QStringLiteral("Left"), 0), 120);
        QCOMPARE(other.readBool(QStringLiteral("FMain"), QStringLiteral("ToolBar"), true), false);
        // Left is replaced in place and keeps the file's spelling. ToolBar joins the end of its
        // section, before the blank line, and false is stored as 0. The new section goes to the
        // end after a blank line of its own. The comment line and the other section stay
        // untouched.
        QCOMPARE(readAll(name),
                 QByteArray("; comment kept\r\n[fmain]\r\nleft=120\r\nToolBar=0\r\n\r\n[Other]\r\nA=1\r\n\r\n[New]\r\nKey=v\r\n"));
    }

    void seesChangesByOtherPrograms()
    {
        const QString name = write("[Params]\r\nNLines=1\r\n");
        const IniFile ini(name);
        // This read comes before the change on purpose: if the object kept its first answer, the
        // last comparison would still get 1 instead of 23.
        QCOMPARE(ini.readInteger(QStringLiteral("Params"), QStringLiteral("NLines"), 0), 1);
        IniFile writer(name);
        writer.writeInteger(QStringLiteral("Params"), QStringLiteral("NLines"), 23);
        QCOMPARE(ini.readInteger(QStringLiteral("Params"), QStringLiteral("NLines"), 0), 23);
    }

    void cyrillicIsWindows1251()
    {
        const QString name = m_dir.filePath(QStringLiteral("cyr.ini"));
        IniFile ini(name);
        const QString font = QStringLiteral("Шрифт Ёж");
        QVERIFY(ini.writeString(QStringLiteral("Params"), QStringLiteral("Font"), font));
        QCOMPARE(readAll(name), QByteArray("[Params]\r\nFont=") + Cp1251::fromUnicode(font) + "\r\n");
        // One byte per character: the 8 characters give 8 bytes, where UTF-8 would need 15.
        QCOMPARE(Cp1251::fromUnicode(font).size(), font.size());
        QCOMPARE(IniFile(name).readString(QStringLiteral("Params"), QStringLiteral("Font"), QString()), font);
    }

    // An editor's UTF-8 with its mark: the first section is no longer lost
    // behind the mark, Cyrillic reads right, and a write stores the file as
    // the program writes it.
    void utf8WithMark()
    {
        const QString font = QStringLiteral("Шрифт Ёж");
        const QString name = write("\xEF\xBB\xBF[LoginK]\r\nHostName=srv\r\n[Params]\r\nFont=" + font.toUtf8() + "\r\n");
        IniFile ini(name);
        QVERIFY(ini.sectionExists(QStringLiteral("LoginK")));
        QCOMPARE(ini.readString(QStringLiteral("LoginK"), QStringLiteral("HostName"), QString()), QStringLiteral("srv"));
        QCOMPARE(ini.readString(QStringLiteral("Params"), QStringLiteral("Font"), QString()), font);
        QVERIFY(ini.writeInteger(QStringLiteral("Params"), QStringLiteral("NLines"), 2));
        // Writing one number converts the whole file: the mark is gone and the untouched Font line
        // is now in Windows-1251.
        QCOMPARE(readAll(name), "[LoginK]\r\nHostName=srv\r\n[Params]\r\nFont=" + Cp1251::fromUnicode(font) + "\r\nNLines=2\r\n");
        QCOMPARE(IniFile(name).readString(QStringLiteral("Params"), QStringLiteral("Font"), QString()), font);
        // Without the mark the bytes are Windows-1251, as ever.
        const QString plain = write("[Params]\r\nFont=" + font.toUtf8() + "\r\n");
        QCOMPARE(IniFile(plain).readString(QStringLiteral("Params"), QStringLiteral("Font"), QString()),
                 Cp1251::toUnicode(font.toUtf8()));
    }

    // The limit itself is still allowed, and the first length refused is one more.
    void overLongValues_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("refused");
        QTest::newRow("at the limit") << int(IniFile::MaxValueLength) << false;
        QTest::newRow("one above") << int(IniFile::MaxValueLength) + 1 << true;
        QTest::newRow("1 MB") << 1024 * 1024 << true;
    }
    void overLongValues()
    {
        QFETCH(int, length);
        QFETCH(bool, refused);
        const QByteArray value(length, 'A');
        const QString name = write("[Params]\r\nNLines=2\r\nFont=" + value + "\r\n[Blink]\r\nInterval=" + value
                                   + "\r\n[Sounds]\r\nGuest=" + QByteArray(length, '7') + "\r\n");
        IniFile ini(name);
        const QString def = QStringLiteral("Times New Roman");
        QCOMPARE(ini.readString(QStringLiteral("Params"), QStringLiteral("Font"), def),
                 refused ? def : QString::fromLatin1(value));
        // The default is expected in every row: a run of sevens within the length limit is still
        // too large for an int.
        QCOMPARE(ini.readInteger(QStringLiteral("Sounds"), QStringLiteral("Guest"), 5), 5);
        // A refused value costs only its own key; the short one in the same section is still read.
        QCOMPARE(ini.readInteger(QStringLiteral("Params"), QStringLiteral("NLines"), 1), 2);
        const QStringList names{QStringLiteral("Params/Font"), QStringLiteral("Blink/Interval"),
                                QStringLiteral("Sounds/Guest")};
        QCOMPARE(ini.refusedKeys(), refused ? names : QStringList());
        // Another key written leaves the file's value as it is; the key written anew is read again.
        QVERIFY(ini.writeInteger(QStringLiteral("Params"), QStringLiteral("NLines"), 3));
        // A fresh object reads the file again, so its list shows that the long values are still on
        // disk and were not dropped by the write.
        QCOMPARE(IniFile(name).refusedKeys(), refused ? names : QStringList());
        QVERIFY(ini.writeString(QStringLiteral("Params"), QStringLiteral("Font"), QStringLiteral("Arial")));
        QCOMPARE(ini.readString(QStringLiteral("Params"), QStringLiteral("Font"), def), QStringLiteral("Arial"));
        // Params/Font is first in the list and now holds a short value, so only the other two
        // names remain.
        QCOMPARE(IniFile(name).refusedKeys(), refused ? names.mid(1) : QStringList());
    }

    void unwritableFileReportsFailure()
    {
        // The folders in this path do not exist, so the file cannot be created.
        IniFile ini(m_dir.filePath(QStringLiteral("no/such/folder/x.ini")));
        QVERIFY(!ini.writeString(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("c")));
        QVERIFY(!ini.lastError().isEmpty());
    }
};

// Needs no GUI, so it runs under a plain QCoreApplication. The moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
