#include "Startup.h"

#include "TempPictures.h"
#include "common/IniFile.h"
#include "common/SiteFolder.h"
#include "common/VersionRecord.h"
#include "talmo/db/DbError.h"
#include "talmo/db/MData.h"
#include "talmo/db/SqlTexts.h"
#include "talmo/road/EventJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlRecord>
#include <QSysInfo>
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

QString baseCaption()
{
    return QStringLiteral("АРМ \"Талмо\"");
}

QString caption(const FileVersion &version)
{
    return baseCaption() + QStringLiteral(" (версия ") + version.toString() + QStringLiteral(")   ");
}

void handOverToUpdater(const RuntimeState &state, const QVariant &doUpdate, Host &host)
{
    if (!doUpdate.isNull() && doUpdate.toString().trimmed() == QLatin1String("0")) {
        host.showInformation(QStringLiteral("У Вас установлена устаревшая версия программы! "
                                            "Обратитесь к администратору за обновлением."));
        return;
    }
    const QString updater = state.programFolder + QStringLiteral("RenewTalmo");
    if (!QFileInfo::exists(updater)) {
        host.showError(QStringLiteral("Не удалось запустить программу обновления версии. "
                                      "Файл RenewTalmo не найден!"));
        return;
    }
    if (!host.startUpdater(updater))
        host.showError(QStringLiteral("Не удалось запустить программу обновления версии (RenewTalmo)!"));
}

namespace {

// The part of the start-up that runs on a connected database.
void runConnected(RuntimeState &state, TDMTalmo &dm, Host &host)
{
    host.InstallSchema();
    // A forced end while a window of the start-up was up stops it here.
    if (host.forced())
        return;

    // The program's own version, shown in the title: the one compiled in,
    // which the file's version record carries too (reading it back would
    // scan the whole program file at every start).
    const VersionRecord::Parts own = VersionRecord::compiledIn();
    state.version = FileVersion{own.major, own.minor, own.release, own.build};
    state.mCaption = caption(state.version);
    host.showCaption(state.mCaption);

    // The ACS's version.
    state.acsVersionFlag = false;
    state.acsVersionText = readAcsVersion(dm);
    state.acsVersionFlag = acsVersionFlag(state.acsVersionText);

    // The program against the version recorded in the database: an outdated
    // one hands over to the updater.
    const VersionCheck check = checkVersion(dm, state.version);
    if (check.outcome == VersionOutcome::Outdated) {
        handOverToUpdater(state, check.doUpdate, host);
        host.end();
        return;
    }

    // The ACS server, whose registration name the link uses.
    state.serverName = readServerName(dm);
    if (state.serverName.isEmpty())
        host.showError(QStringLiteral("Не определено имя сервера!"));
    if (host.forced())
        return;
    state.registrationName = state.serverName + QStringLiteral("/verkas_srv");

    // The host name, as the checkpoint is registered under it.
    state.hostName = QSysInfo::machineHostName().left(100);

    // This computer's checkpoint.
    state.pointNumber = registerCheckpoint(dm, state.hostName);

    state.workLog.writeStamped(QStringLiteral(" запуск АРМ"));

    dm.SetParams();

    // The window as the last run left it; the panels' font and sounds.
    host.restoreWindow();

    // The watched event codes.
    dm.PrepareEvents();

    // Events that met an unreachable database in an earlier run are
    // archived before anything new is shown.
    const QString journal = EventJournal::pathIn(state.siteFolder());
    SiteFolder::createShared(journal);
    QString error;
    if (host.openJournal(journal, &error)) {
        host.replayJournal();
    } else {
        host.showError(QStringLiteral("Журнал событий не открыт: ") + error
                       + QStringLiteral("\nСобытия, не записанные в архив, будут потеряны."));
    }

    // The link's records; events are delivered to the window.
    host.attachLink();
    state.linkHandle = 0;

    if (host.openLink() > 0) {
        // Connected: cameras, panels, the archive's term, supervision.
        host.startWork();
        state.serverTime = dm.ServerTime();
        host.startSupervision();
    } else {
        // "HE" in Latin letters, as the ACS's own messages have it.
        host.showError(QStringLiteral("Связь с сервером СКУД \"ВЕРКАС\" HE установлена!\n\r"
                                      "Осмотрите сетевые соединения или обратитесь в службу поддержки"));
        state.workLog.writeLine(QStringLiteral("  Связь с сервером СКУД \"ВЕРКАС\" HE установлена!"));
    }
}

} // namespace

void run(RuntimeState &state, TDMTalmo &dm, Host &host)
{
    // The program folder; leftovers of earlier runs.
    if (state.programFolder.isEmpty())
        state.programFolder = QCoreApplication::applicationDirPath() + u'/';
    TempPictures::clear(state.siteFolder());

    // The configuration file.
    state.ini = std::make_unique<IniFile>(state.siteFolder() + QStringLiteral("Talmo.INI"));
    state.logOn = state.ini->readBool(QStringLiteral("Params"), QStringLiteral("Log"), false);
    state.settingsOpen = false;
    state.doorControl = false;

    // The work log.
    const QString logFolder = state.siteFolder() + QStringLiteral("LOG/");
    if (!QDir().mkpath(logFolder) || !state.workLog.open(logFolder, QDate::currentDate())) {
        host.showError(QStringLiteral("Ошибка ввода-вывода: %1")
                           .arg(state.workLog.errorString().isEmpty() ? logFolder : state.workLog.errorString()));
        host.end();
        return;
    }
    // Over-long values were read as their defaults; say which.
    for (const QString &key : state.ini->refusedKeys()) {
        state.workLog.writeStamped(QStringLiteral(" Talmo.INI: значение %1 длиннее %2 знаков не принято, "
                                                  "действует значение по умолчанию")
                                       .arg(key)
                                       .arg(IniFile::MaxValueLength));
    }

    // The ACS database.
    if (!dm.ConnectDB(QStringLiteral("verkas"), QStringLiteral("LoginK"))) {
        host.showError(QStringLiteral("Нет соединения с БД Веркас!"));
        host.end();
        return;
    }

    state.connState = RuntimeState::Connected;
    state.operatorText = QStringLiteral("Оператор: Талмо+");

    try {
        runConnected(state, dm, host);
    } catch (const DbError &e) {
        host.showError(e.text());
    } catch (const std::exception &e) {
        host.showError(QString::fromStdString(e.what()));
    }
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
