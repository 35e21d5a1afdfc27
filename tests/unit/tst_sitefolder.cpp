// The rule that tells the three programs where they write.
#include "common/IniFile.h"
#include "common/SiteFolder.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

int modeOf(const QString &path)
{
    struct stat st
    { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

class TestSiteFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void of_data()
    {
        QTest::addColumn<bool>("pointer");
        QTest::addColumn<QByteArray>("content");
        // %1 is the program folder.
        QTest::addColumn<QString>("expected");
        QTest::newRow("no pointer: the program folder") << false << QByteArray() << QStringLiteral("%1/");
        QTest::newRow("absolute") << true << QByteArray("/var/lib/talmo\n") << QStringLiteral("/var/lib/talmo/");
        QTest::newRow("absolute with its slash")
            << true << QByteArray("/var/lib/talmo/") << QStringLiteral("/var/lib/talmo/");
        QTest::newRow("CRLF and blanks") << true << QByteArray("  /srv/site \r\n") << QStringLiteral("/srv/site/");
        QTest::newRow("first line only") << true << QByteArray("/srv/a\n/srv/b\n") << QStringLiteral("/srv/a/");
        QTest::newRow("relative: against the program folder")
            << true << QByteArray("../site\n") << QStringLiteral("%1/../site/");
        QTest::newRow("empty: the program folder") << true << QByteArray("\n") << QStringLiteral("%1/");
        QTest::newRow("cyrillic name") << true << QStringLiteral("/srv/пост 1\n").toUtf8()
                                       << QStringLiteral("/srv/пост 1/");
    }
    void of()
    {
        QFETCH(bool, pointer);
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath(QStringLiteral("opt"));
        QVERIFY(QDir().mkpath(program));
        if (pointer) {
            QFile f(program + QStringLiteral("/talmo-site"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const QString want = QDir::cleanPath(expected.arg(program)) + u'/';
        QCOMPARE(SiteFolder::of(program), want);
        // The programs pass their folder with its slash.
        QCOMPARE(SiteFolder::of(program + u'/'), want);
    }

    // A folder named "talmo-site" is no pointer.
    void pointerNotAFile()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("talmo-site")));
        QCOMPARE(SiteFolder::of(dir.path()), dir.path() + u'/');
    }

    // What the programs create afterwards is the group's too, and nobody else's.
    void shareWithGroup()
    {
        const mode_t before = ::umask(022);
        SiteFolder::shareWithGroup();
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("journal.db")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("LOG")));
        struct stat file
        {
        }, folder{};
        QCOMPARE(::stat(QFile::encodeName(f.fileName()).constData(), &file), 0);
        QCOMPARE(::stat(QFile::encodeName(dir.filePath(QStringLiteral("LOG"))).constData(), &folder), 0);
        ::umask(before);
        QCOMPARE(file.st_mode & 0777, mode_t(0660));
        QCOMPARE(folder.st_mode & 0777, mode_t(0770));
    }

    // Talmo.INI as the programs write it, new: the next guard's programs must write it too.
    void iniFileShared()
    {
        const mode_t before = ::umask(022);
        SiteFolder::shareWithGroup();
        QTemporaryDir dir;
        IniFile ini(dir.filePath(QStringLiteral("Talmo.INI")));
        const bool written = ini.writeString(QStringLiteral("Params"), QStringLiteral("Log"), QStringLiteral("1"));
        ::umask(before);
        QVERIFY(written);
        QCOMPARE(modeOf(dir.filePath(QStringLiteral("Talmo.INI"))), 0660);
    }

    // The event journal: SQLite makes its database 0644 whatever the umask
    // allows, and its -wal and -shm files after the database; made first,
    // all three are the group's to write.
    void journalShared()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.db"));
        QVERIFY(SiteFolder::createShared(path));
        QCOMPARE(modeOf(path), 0660);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("journal"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("pragma journal_mode=wal")));
            QVERIFY(q.exec(QStringLiteral("create table t (x integer)")));
            QCOMPARE(modeOf(path + QStringLiteral("-wal")), 0660);
            QCOMPARE(modeOf(path + QStringLiteral("-shm")), 0660);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("journal"));
        // Something already there is left as it is.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        QVERIFY(SiteFolder::createShared(path));
        QCOMPARE(modeOf(path), 0640);
    }
};

QTEST_GUILESS_MAIN(TestSiteFolder)
#include "tst_sitefolder.moc"
