// The settings of the configuration file as the workstation reads and the
// settings dialog writes them: every key with its default, its range and the
// member it fills, as the sites' files have them.

#include "common/IniFile.h"
#include "common/XorCodec.h"
#include "talmo/core/SettingsSchema.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

const SettingsSchema::Setting *find(const QString &section, const QString &key)
{
    for (const SettingsSchema::Setting &s : SettingsSchema::Table) {
        if (s.section == section && s.key == key)
            return &s;
    }
    return nullptr;
}

} // namespace

class TestSettingsSchema : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_files = 0;

    QString newFile(const QByteArray &text = {})
    {
        const QString name = m_dir.filePath(QStringLiteral("t%1.ini").arg(++m_files));
        QFile f(name);
        if (f.open(QIODevice::WriteOnly))
            f.write(text);
        return name;
    }

private Q_SLOTS:
    // Every key of the settings as the files at the sites hold them. A row
    // without a range is read as it stands.
    void keys_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("fallback");
        QTest::addColumn<int>("min"); // min > max: no range
        QTest::addColumn<int>("max");
        QTest::addColumn<bool>("edited");
        auto row = [](const char *section, const char *key, const QVariant &fallback, int min = 1, int max = 0,
                      bool edited = true) {
            QTest::addRow("%s/%s", section, key)
                << QString::fromLatin1(section) << QString::fromLatin1(key) << fallback << min << max << edited;
        };
        row("Params", "NLines", 1, 1, 4);
        row("Params", "BorderWidth", 4, 1, 15);
        row("Params", "Font", QStringLiteral("Times New Roman"));
        row("Params", "CameraRate", 10, 1, 50, false);
        row("Blink", "Interval", 500, 100, 20000);
        for (const char *key : {"OpenDoor", "Prohibit", "QueryOut", "Unknow"})
            row("Blink", key, false);
        row("Colors", "Pers", 8421504);
        row("Colors", "Guest", 8388608);
        row("Colors", "AlienPers", 65280);
        row("Colors", "BlackList", 255);
        row("Colors", "OpenDoor", 8421504);
        row("Colors", "Prohibit", 255);
        row("Colors", "Double", 128);
        row("Colors", "Unknow", 255);
        row("Colors", "QueryOut", 16776960);
        row("Colors", "Allow", 32768);
        row("Sounds", "InUse", false);
        for (const char *key : {"BlackList", "Prohibit", "Repeat", "QueryOut", "Guest", "OpenDoor"})
            row("Sounds", key, QString());
    }

    // A missing key stands for its default, in a new TalmoSettings too.
    void keys()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QVariant, fallback);
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(bool, edited);
        const SettingsSchema::Setting *setting = find(section, key);
        QVERIFY(setting);
        QCOMPARE(setting->edited, edited);
        QCOMPARE(setting->bounded, min <= max);
        if (setting->bounded) {
            QCOMPARE(setting->min, min);
            QCOMPARE(setting->max, max);
        }
        QCOMPARE(SettingsSchema::defaultValue(*setting), fallback);
        QCOMPARE(SettingsSchema::value(TalmoSettings(), *setting), fallback);

        const IniFile empty(newFile());
        TalmoSettings read;
        SettingsSchema::setValue(read, *setting, QStringLiteral("7"));
        SettingsSchema::read(empty, read);
        QCOMPARE(SettingsSchema::value(read, *setting), fallback);
    }

    // What is written reads back the same; a value beyond a range takes the
    // nearest bound and the file keeps it as it was.
    void roundTrip_data() { keys_data(); }
    void roundTrip()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QVariant, fallback);
        QFETCH(int, min);
        QFETCH(int, max);
        const SettingsSchema::Setting &setting = *find(section, key);

        QVariant other;
        if (fallback.typeId() == QMetaType::Bool)
            other = !fallback.toBool();
        else if (fallback.typeId() == QMetaType::QString)
            other = QStringLiteral("Звук, 2.wav");
        else
            other = min <= max ? max : fallback.toInt() + 1;
        TalmoSettings written;
        SettingsSchema::setValue(written, setting, other);
        IniFile ini(newFile());
        QVERIFY(SettingsSchema::write(ini, setting, written));
        TalmoSettings read;
        SettingsSchema::read(IniFile(ini.fileName()), read);
        QCOMPARE(SettingsSchema::value(read, setting), other);

        if (min > max)
            return;
        for (const auto &[typed, bound] : {std::pair{min - 1, min}, std::pair{max + 1, max}}) {
            QVERIFY(ini.writeInteger(section, key, typed));
            SettingsSchema::read(ini, read);
            QCOMPARE(SettingsSchema::value(read, setting).toInt(), bound);
            QCOMPARE(ini.readInteger(section, key, 0), typed);
        }
    }

    // The table holds the keys above and no other, each member filled once.
    void noOtherKey()
    {
        QCOMPARE(qsizetype(SettingsSchema::Table.size()), 26);
        for (const SettingsSchema::Setting &s : SettingsSchema::Table)
            QCOMPARE(&SettingsSchema::of(s.member), &s);
    }

    // The dialog's save takes what it edits; the rest of the current
    // settings stays.
    void takeEdited()
    {
        TalmoSettings typed;
        for (const SettingsSchema::Setting &s : SettingsSchema::Table) {
            const QVariant d = SettingsSchema::defaultValue(s);
            SettingsSchema::setValue(typed, s,
                                     d.typeId() == QMetaType::Bool          ? QVariant(!d.toBool())
                                         : d.typeId() == QMetaType::QString ? QVariant(QStringLiteral("x"))
                                                                            : QVariant(d.toInt() + 1));
        }
        typed.arcTerm = 5;
        typed.reportFolder = QStringLiteral("/typed/");
        TalmoSettings current;
        current.arcTerm = 30;
        current.reportFolder = QStringLiteral("/current/");
        SettingsSchema::takeEdited(current, typed);
        for (const SettingsSchema::Setting &s : SettingsSchema::Table) {
            const TalmoSettings &expected = s.edited ? typed : TalmoSettings();
            QCOMPARE(SettingsSchema::value(current, s), SettingsSchema::value(expected, s));
        }
        QCOMPARE(current.cameraRate, TalmoSettings().cameraRate);
        QCOMPARE(current.arcTerm, std::optional<int>(30));
        QCOMPARE(current.reportFolder, QStringLiteral("/current/"));
    }

    void reportFolderOf_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::newRow("empty") << QString() << QStringLiteral("/site/OUT_REPORTS/");
        QTest::newRow("relative") << QStringLiteral("rep") << QStringLiteral("/site/rep/");
        QTest::newRow("relative with slash") << QStringLiteral("a/b/") << QStringLiteral("/site/a/b/");
        QTest::newRow("absolute") << QStringLiteral("/var/rep") << QStringLiteral("/var/rep/");
    }
    void reportFolderOf()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QCOMPARE(SettingsSchema::reportFolderOf(QStringLiteral("/site/"), path), folder);
    }

    void videoServerLogin()
    {
        RuntimeState state;
        state.programFolder = m_dir.path() + u'/';
        state.ini = std::make_unique<IniFile>(newFile());
        QCOMPARE(SettingsSchema::videoServerUser(state), QStringLiteral("Administrator"));
        QCOMPARE(SettingsSchema::videoServerPassw(state), QString());
        const QByteArray key = XorCodec::siteKey(state.programFolder);
        QVERIFY(state.ini->writeString(QStringLiteral("Params"), QStringLiteral("GBUser"), QStringLiteral("guard")));
        QVERIFY(state.ini->writeString(QStringLiteral("Params"), QStringLiteral("GBPassw"),
                                       XorCodec::encodeText(QStringLiteral("Пароль-1"), key)));
        QCOMPARE(SettingsSchema::videoServerUser(state), QStringLiteral("guard"));
        QCOMPARE(SettingsSchema::videoServerPassw(state), QStringLiteral("Пароль-1"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsSchema)
#include "tst_settingsschema.moc"
