#include "Startup.h"

#include "talmo/db/MData.h"
#include "talmo/db/SqlTexts.h"

#include <QRandomGenerator>
#include <QSqlRecord>
#include <QThread>

#include <optional>

namespace Startup {

bool acsVersionFlag(const QString &versionText)
{
    const QString at3 = versionText.mid(2, 2);
    return at3 == QLatin1String("16") || (at3 == QLatin1String("17") && versionText.mid(2, 4) == QLatin1String("17.0"));
}

QString readAcsVersion(TDMTalmo &dm)
{
    QSqlQuery q = dm.open(SqlTexts::QVers);
    return q.next() ? q.value(0).toString() : QString();
}

VersionCheck checkVersion(TDMTalmo &dm, const FileVersion &program)
{
    VersionCheck result;
    bool hasRow = false;
    {
        QSqlQuery q = dm.open(SqlTexts::qParam);
        if (q.next()) {
            hasRow = true;
            const QSqlRecord r = q.record();
            result.stored.major = quint16(q.value(r.indexOf(QStringLiteral("LastMajVersion"))).toInt());
            result.stored.minor = quint16(q.value(r.indexOf(QStringLiteral("LastMinVersion"))).toInt());
            result.stored.release = quint16(q.value(r.indexOf(QStringLiteral("LastRelease"))).toInt());
            result.stored.build = quint16(q.value(r.indexOf(QStringLiteral("LastBuild"))).toInt());
            result.doUpdate = q.value(r.indexOf(QStringLiteral("DoUpdate")));
        }
    }
    if (program == result.stored) {
        result.outcome = VersionOutcome::Equal;
    } else if (program > result.stored) {
        const SqlParams params{{QStringLiteral("pMaj"), int(program.major)},
                               {QStringLiteral("pMin"), int(program.minor)},
                               {QStringLiteral("pRel"), int(program.release)},
                               {QStringLiteral("pBld"), int(program.build)}};
        if (hasRow) {
            dm.exec(QStringLiteral("update TALMO_Params set LastMajVersion=:pMaj, LastMinVersion=:pMin, "
                                   "LastRelease=:pRel, LastBuild=:pBld"),
                    params);
        } else {
            dm.exec(QStringLiteral("insert into TALMO_Params (LastMajVersion, LastMinVersion, LastRelease, LastBuild) "
                                   "values (:pMaj, :pMin, :pRel, :pBld)"),
                    params);
        }
        result.outcome = VersionOutcome::Updated;
    } else {
        result.outcome = VersionOutcome::Outdated;
    }
    return result;
}

QString readServerName(TDMTalmo &dm)
{
    QSqlQuery q = dm.open(SqlTexts::QHost);
    return q.next() ? q.value(0).toString().trimmed() : QString();
}

namespace {

std::optional<qint32> registeredNumber(TDMTalmo &dm, const QString &upperName)
{
    QSqlQuery q = dm.open(SqlTexts::qFPoint, {{QStringLiteral("pComp"), upperName}});
    if (q.next())
        return q.value(0).toInt();
    return std::nullopt;
}

qint32 highestNumber(TDMTalmo &dm)
{
    QSqlQuery q = dm.open(SqlTexts::QSeqP);
    return q.next() ? q.value(0).toInt() : 0; // a NULL maximum reads as 0
}

} // namespace

qint32 registerCheckpoint(TDMTalmo &dm, const QString &hostName, const std::function<void(qint32 number)> &beforeInsert)
{
    const QString upper = hostName.toUpper();
    if (const auto known = registeredNumber(dm, upper))
        return *known;
    for (int attempt = 1;; ++attempt) {
        const qint32 n = highestNumber(dm) + 1;
        if (beforeInsert)
            beforeInsert(n);
        try {
            dm.exec(SqlTexts::QInsPoint, {{QStringLiteral("N"), n}, {QStringLiteral("FPCNAME"), upper}});
            return n;
        } catch (const DbError &refused) {
            // The drivers word a duplicate key each their own way; what the
            // table holds now tells it on every one of them.
            std::optional<qint32> known;
            qint32 highest = 0;
            try {
                known = registeredNumber(dm, upper);
                highest = highestNumber(dm);
            } catch (const DbError &) {
                throw refused;
            }
            if (known)
                return *known;
            if (highest < n)
                throw; // refused for a reason of its own
            if (attempt == registerAttempts) {
                throw DbError(QStringLiteral("Рабочее место %1 не зарегистрировано в CPOINTS: %2 раз подряд его номер "
                                             "раньше заняло другое рабочее место. %3")
                                  .arg(upper)
                                  .arg(registerAttempts)
                                  .arg(refused.text()));
            }
        }
        // Apart, so that those who collided do not meet again at once.
        QThread::msleep(QRandomGenerator::global()->bounded(10, 60));
    }
}

bool schemaInstalled(TDMTalmo &dm)
{
    try {
        dm.open(SqlTexts::qCurrDat);
        return true;
    } catch (const DbError &) {
        return false;
    }
}

SchemaInstallResult runSchemaScript(TDMTalmo &dm, const QStringList &lines, const ProgressStep &progress)
{
    SchemaInstallResult result;
    QStringList buffer;
    const int total = int(lines.size()) + 1;
    int done = 0;
    for (const QString &line : lines) {
        const qsizetype at = line.indexOf(u'@');
        if (at >= 0) {
            buffer.append(line.left(at));
            try {
                if (dm.inTransaction())
                    dm.commitTrans();
                dm.beginTrans();
                dm.exec(buffer.join(u'\n'));
                dm.commitTrans();
            } catch (const DbError &) {
                if (dm.inTransaction())
                    dm.rollbackTrans();
                result.errorList.append(QStringLiteral("Не выполнилась команда:"));
                result.errorList.append(buffer);
                result.errorList.append(QStringLiteral(";"));
            }
            buffer.clear();
        } else if (!line.isEmpty()) {
            buffer.append(line);
        }
        if (progress)
            progress(++done, total);
    }
    return result;
}

int countDoors(TDMTalmo &dm, qint32 point)
{
    QSqlQuery q = dm.open(SqlTexts::qCountD, {{QStringLiteral("pPoint"), point}});
    return q.next() ? q.value(0).toInt() : 0;
}

QList<PanelLayout::DoorRow> readDoors(TDMTalmo &dm, qint32 point)
{
    QList<PanelLayout::DoorRow> rows;
    QSqlQuery q = dm.open(SqlTexts::qADoors, {{QStringLiteral("pPoint"), point}});
    const QSqlRecord rec = q.record();
    auto col = [&rec](const char *name) { return rec.indexOf(QString::fromLatin1(name)); };
    const int iDoorN = col("DoorN"), iSnsn = col("SNSN"), iObjN = col("OBJN"), iOpis = col("OPIS"),
              iObjName = col("ObjName"), iCBtn = col("CBtn"), iDir = col("Dir");
    const int inp[6] = {col("InpCam"), col("InpDelay"), col("InpX1"), col("InpY1"), col("InpX2"), col("InpY2")};
    const int out[6] = {col("OutCam"), col("OutDelay"), col("OutX1"), col("OutY1"), col("OutX2"), col("OutY2")};
    while (q.next()) {
        PanelLayout::DoorRow r;
        r.doorN = q.value(iDoorN).toInt();
        r.snsn = q.value(iSnsn).toInt();
        r.objN = q.value(iObjN).toInt();
        r.opis = q.value(iOpis).toString().trimmed();
        r.objName = q.value(iObjName).toString().trimmed();
        r.buttons = q.value(iCBtn).toString().trimmed() == QLatin1String("1");
        r.dir = q.value(iDir).toInt();
        qint32 *in[6] = {&r.inpCam, &r.inpDelay, &r.inpX1, &r.inpY1, &r.inpX2, &r.inpY2};
        qint32 *ou[6] = {&r.outCam, &r.outDelay, &r.outX1, &r.outY1, &r.outX2, &r.outY2};
        for (int i = 0; i < 6; ++i) {
            *in[i] = q.value(inp[i]).toInt();
            *ou[i] = q.value(out[i]).toInt();
        }
        rows.append(r);
    }
    return rows;
}

} // namespace Startup
