#pragma once

// An archive of the tests' own: a fresh database with the ACS's tables and
// the workstation's, a connected data module, and archive rows and pictures
// written the way the event road writes them.

#include "talmo/core/Startup.h"
#include "talmo/db/MData.h"
#include "talmo/db/SqlTexts.h"
#include "tests/support/DataModuleSite.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

namespace ArchiveSite {

inline const QDate kDay(2024, 3, 5);

inline QDateTime at(const QDate &day, int h, int m, int s = 0, int ms = 0)
{
    return QDateTime(day, QTime(h, m, s, ms));
}

inline QByteArray jpeg(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Rec
{
    int n;
    QDateTime dt;
    int ev;
    int snsn = 101;
    QString fio = {};
    QString dep = {};
    QString tabn = {};
    QString hex = {};
    int clin = 0;
    int userId = 0;
    int guestTab = 0;
    int guestRec = 0;
    QString indication = QStringLiteral("1");
    QString door = {}; // POBJ_TEXT; "Дверь SNSN" when empty
};

// A program folder with a fresh database (the ACS's tables and the
// workstation's) and a connected data module.
struct Site : TestSupport::DataModuleSite
{
    bool setUp() { return openAcs(QStringLiteral("WS-ARC")) && connect() && install(); }

    // Archive rows written the way the event road writes them.
    void add(const QList<Rec> &recs)
    {
        dm->beginTrans();
        for (const Rec &r : recs) {
            dm->exec(
                SqlTexts::QInsArc,
                {
                    {QStringLiteral("N"), r.n},
                    {QStringLiteral("DT"), r.dt},
                    {QStringLiteral("EV_N"), r.ev},
                    {QStringLiteral("SNSN"), r.snsn},
                    {QStringLiteral("CLIN"), r.clin},
                    {QStringLiteral("NUM_KD"), r.hex},
                    {QStringLiteral("INDICATION"), r.indication},
                    {QStringLiteral("FIO"), r.fio},
                    {QStringLiteral("DEP"), r.dep},
                    {QStringLiteral("JOB"), QStringLiteral("Инженер")},
                    {QStringLiteral("TABN"), r.tabn},
                    {QStringLiteral("PC"), state.hostName},
                    {QStringLiteral("USER_ID"), r.userId},
                    {QStringLiteral("GUEST_TAB"), r.guestTab},
                    {QStringLiteral("GUEST_REC"), r.guestRec},
                    {QStringLiteral("POBJ_TEXT"), r.door.isEmpty() ? QStringLiteral("Дверь %1").arg(r.snsn) : r.door},
                });
        }
        dm->commitTrans();
    }

    void addPicture(int n, int tp, const QByteArray &bytes)
    {
        dm->exec(QStringLiteral("insert into TALMO_ARC_BLOB (N, TP, ArcImg) values (:N, :TP, :ArcImg)"),
                 {{QStringLiteral("N"), n}, {QStringLiteral("TP"), tp}, {QStringLiteral("ArcImg"), bytes}});
    }

    QByteArray acsBlob(const QString &sql)
    {
        QSqlQuery q(db->connection());
        if (!q.exec(sql) || !q.next())
            return {};
        return q.value(0).toByteArray();
    }
};

} // namespace ArchiveSite
