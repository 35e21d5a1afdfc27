#include "SettingsStore.h"

#include "common/Notifier.h"
#include "talmo/core/SettingsSchema.h"
#include "talmo/db/DbError.h"
#include "talmo/db/MData.h"
#include "talmo/db/SqlTexts.h"

#include <QSqlQuery>
#include <QStringList>

#include <algorithm>

namespace SettingsStore {

namespace {

const QString Params = SettingsSchema::Params.toString();

// A step that failed: the file's or the database's message.
struct StepFailed
{
    QString text;
};

// One INI write of the save; a file that cannot be written ends the save.
class IniWriter
{
public:
    explicit IniWriter(IniFile &ini)
        : m_ini(ini)
    {
    }
    void text(const QString &section, const QString &key, const QString &value)
    {
        check(m_ini.writeString(section, key, value));
    }
    void setting(const SettingsSchema::Setting &setting, const TalmoSettings &v)
    {
        check(SettingsSchema::write(m_ini, setting, v));
    }

private:
    // Turns a failed write into an exception, so the callers can list their writes one after
    // another without testing each. The message is taken from the file object at once, while it
    // still belongs to this write.
    void check(bool written)
    {
        if (!written)
            throw StepFailed{m_ini.lastError()};
    }
    IniFile &m_ini;
};

// Positions 1..n in NPP order, all or none: deleted doors leave no gaps in
// the panels' order. Answers the door count, which caps the panel rows.
int closeDoorPositions(TDMTalmo &dm)
{
    // The query lives in an inner block, so it is destroyed before the transaction below updates
    // the table it read.
    QList<QPair<int, int>> rows;
    {
        QSqlQuery q = dm.open(SqlTexts::qADoors, {{QStringLiteral("pPoint"), dm.state().pointNumber}});
        while (q.next())
            rows.append({q.value(QStringLiteral("N")).toInt(), q.value(QStringLiteral("NPP")).toInt()});
    }
    const QList<QPair<int, int>> changes = SettingsRules::closePositions(rows);
    // Positions that already run 1, 2, 3 need no transaction. Otherwise the changed rows alone are
    // updated.
    if (!changes.isEmpty()) {
        dm.beginTrans();
        try {
            for (const auto &c : changes) {
                dm.exec(QStringLiteral("update CPOINT_DOORS set NPP = :pNpp where N = :pN"),
                        {{QStringLiteral("pNpp"), c.second}, {QStringLiteral("pN"), c.first}});
            }
            dm.commitTrans();
        } catch (const DbError &) {
            // The catch also covers a failing commitTrans, so the transaction may already be over;
            // it is rolled back only while still open. The error then goes on to BBSaveClick,
            // which reports the step.
            if (dm.inTransaction())
                dm.rollbackTrans();
            throw;
        }
    }
    // Counts the doors read, not the ones renumbered, since the panel rows are limited by this
    // number.
    return int(rows.size());
}

// The row every workstation of the site shares; inserted when the table has
// none yet.
void writeParamsRow(TDMTalmo &dm, const Model &m)
{
    // Stored as the text "0", "1" or "2", the form updateChoiceOf reads back. BBSaveClick has
    // already replaced NoChoice, so "-1" does not get here from a save.
    const QString doUpdate = QString::number(m.updateChoice);
    // Both kinds of path share the column NewVersionPass, so only the path of the chosen kind is
    // stored. With UpdateHttp chosen, a typed netPath is not written.
    const QString source = m.updateChoice == SettingsRules::UpdateHttp ? m.httpPath
        : m.updateChoice == SettingsRules::UpdateNet                   ? m.netPath
                                                                       : QString();
    const SqlParams params{{QStringLiteral("pTerm"), m.arcTerm},
                           {QStringLiteral("pStriped"), m.stripedRep ? QStringLiteral("1") : QStringLiteral("0")},
                           {QStringLiteral("pDoUpdate"), doUpdate},
                           {QStringLiteral("pSource"), source}};
    bool hasRow = false;
    {
        QSqlQuery q = dm.open(SqlTexts::qParam);
        hasRow = q.next();
    }
    // The update has no where clause and reaches every row of the table, so it is enough to know
    // whether a row exists at all.
    if (hasRow) {
        dm.exec(
            QStringLiteral("update TALMO_Params set ArcTerm = :pTerm, StripedRep = :pStriped, DoUpdate = :pDoUpdate, "
                           "NewVersionPass = :pSource"),
            params);
    } else {
        dm.exec(QStringLiteral("insert into TALMO_Params (ArcTerm, StripedRep, DoUpdate, NewVersionPass) "
                               "values (:pTerm, :pStriped, :pDoUpdate, :pSource)"),
                params);
    }
}

// The image and sound pages into the settings the running workstation uses,
// so they hold without a restart.
void takeIntoCurrent(TalmoSettings &s, const TalmoSettings &v)
{
    SettingsSchema::takeEdited(s, v);
}

// The image and sound pages into the file, key by key in its fixed order.
void writeIniSettings(IniWriter &w, const TalmoSettings &v)
{
    for (const SettingsSchema::Setting &setting : SettingsSchema::Table) {
        if (setting.edited)
            w.setting(setting, v);
    }
}

} // namespace

QList<int> Model::eventCodes() const
{
    // Follows the order of events, as eventChecks does, so an index means the same line in both
    // lists when they go to SettingsRules.
    QList<int> codes;
    for (const EventLine &e : events)
        codes.append(e.code);
    return codes;
}

QList<bool> Model::eventChecks() const
{
    QList<bool> checks;
    for (const EventLine &e : events)
        checks.append(e.checked);
    return checks;
}

Model load(TDMTalmo &dm)
{
    const RuntimeState &state = dm.state();
    Model m;
    {
        QSqlQuery q = dm.open(SqlTexts::qEvents);
        while (q.next()) {
            const int code = q.value(QStringLiteral("N")).toInt();
            m.events.append({code, q.value(QStringLiteral("NAME")).toString(), dm.FindEvent(code) != 0});
        }
    }
    m.acsVersion = state.acsVersionText;
    m.view = state.settings;
    {
        QSqlQuery q = dm.open(SqlTexts::qParam);
        if (q.next()) {
            const QString source = q.value(QStringLiteral("NewVersionPass")).toString();
            m.updateChoice = SettingsRules::updateChoiceOf(q.value(QStringLiteral("DoUpdate")).toString());
            if (m.updateChoice == SettingsRules::UpdateHttp)
                m.httpPath = source;
            else if (m.updateChoice == SettingsRules::UpdateNet)
                m.netPath = source;
            // The spin edit shows a missing term at its lower bound.
            m.arcTerm = std::clamp(q.value(QStringLiteral("ArcTerm")).toInt(), Model::MinArcTerm, Model::MaxArcTerm);
            m.stripedRep = q.value(QStringLiteral("StripedRep")).toString().trimmed() == QLatin1String("1");
        }
    }
    m.reportPath = state.settings.reportFolder;
    m.gbUser = SettingsSchema::videoServerUser(state);
    m.gbPassw = SettingsSchema::videoServerPassw(state);
    return m;
}

QString stepName(int step)
{
    switch (step) {
    case PostVideoGrids:
        return QStringLiteral("запись камер и видеоканалов");
    case VideoLogin:
        return QStringLiteral("запись Params/GBUser, GBPassw");
    case PostDoorsGrid:
        return QStringLiteral("запись проходов");
    case WatchedEvents:
        return QStringLiteral("запись Params/Events");
    case DoorPositions:
        return QStringLiteral("нумерация проходов");
    case PanelRows:
        return QStringLiteral("число рядов");
    case ReportFolder:
        return QStringLiteral("запись Params/ReportPath");
    case UpdateChoice:
        return QStringLiteral("выбор обновления");
    case ParamsRow:
        return QStringLiteral("запись TALMO_Params");
    case CurrentSettings:
        return QStringLiteral("текущие настройки");
    case IniSettings:
        return QStringLiteral("запись Params, Blink, Colors, Sounds");
    }
    // Reached for a number that is no step, such as the 0 of a save that succeeded.
    return QString();
}

QString stepSubject(int step)
{
    switch (step) {
    case PostVideoGrids:
        return QStringLiteral("IP-камеры");
    case VideoLogin:
        return QStringLiteral("параметры подключения к видеосерверу");
    case PostDoorsGrid:
        return QStringLiteral("проходы");
    case WatchedEvents:
        return QStringLiteral("контролируемые события");
    case DoorPositions:
        return QStringLiteral("порядок проходов");
    case ReportFolder:
        return QStringLiteral("каталог отчетов");
    case ParamsRow:
        return QStringLiteral("настройки архива и обновления");
    case IniSettings:
        return QStringLiteral("настройки изображения и звука");
    }
    return QString();
}

QString checkModel(const Model &m)
{
    using namespace SettingsRules;
    if (m.updateChoice == UpdateHttp) {
        return textError(QStringLiteral("Путь к файлу обновлений АРМ \"Талмо\" на HTTP-сервере"), m.httpPath,
                         Column::NewVersionPass);
    }
    if (m.updateChoice == UpdateNet) {
        return textError(QStringLiteral("Сетевой путь к файлу обновлений АРМ \"Талмо\""), m.netPath,
                         Column::NewVersionPass);
    }
    return {};
}

QString failureMessage(int failedStep, const QString &error)
{
    QStringList saved;
    for (int step = PostVideoGrids; step < failedStep; ++step) {
        if (!stepSubject(step).isEmpty())
            saved.append(stepSubject(step));
    }
    QString text = QStringLiteral("Не удалось сохранить %1.").arg(stepSubject(failedStep));
    text += saved.isEmpty()
        ? QStringLiteral(" Ничего не сохранено.")
        : QStringLiteral(" Сохранено: %1; остальное не сохранено.").arg(saved.join(QStringLiteral(", ")));
    return text + u'\n' + error;
}

SaveResult save(TDMTalmo &dm, Model &m, const Grids &grids)
{
    RuntimeState &state = dm.state();
    IniWriter ini(*state.ini);
    SaveResult result;
    result.fault = grids.rowFaults ? grids.rowFaults() : QString();
    if (result.fault.isEmpty())
        result.fault = checkModel(m);
    if (!result.fault.isEmpty()) {
        if (dm.notifier())
            dm.notifier()->warning(result.fault);
        return result;
    }
    int step = 0;
    try {
        step = PostVideoGrids;
        if (grids.postVideoGrids)
            grids.postVideoGrids();

        step = VideoLogin;
        ini.text(Params, SettingsSchema::VideoUser.toString(), m.gbUser);
        ini.text(Params, SettingsSchema::VideoPassw.toString(), dm.XorEncode(m.gbPassw));

        step = PostDoorsGrid;
        if (grids.postDoorsGrid)
            grids.postDoorsGrid();

        step = WatchedEvents;
        const QString events = SettingsRules::eventsText(m.eventCodes(), m.eventChecks());
        if (events.isEmpty()) {
            result.noEventChosen = true;
            if (dm.notifier())
                dm.notifier()->warning(NoEventWarning);
        }
        ini.text(Params, QStringLiteral("Events"), events);
        dm.PrepareEvents();

        step = DoorPositions;
        const int doorCount = closeDoorPositions(dm);

        step = PanelRows;
        m.view.nLines = SettingsRules::cappedRows(m.view.nLines, doorCount);

        step = ReportFolder;
        if (!m.reportPath.isEmpty()) {
            ini.text(Params, SettingsSchema::ReportPath.toString(), m.reportPath);
            state.settings.reportFolder = SettingsSchema::reportFolderOf(state.siteFolder(), m.reportPath);
        }

        step = UpdateChoice;
        if (m.updateChoice != SettingsRules::UpdateHttp && m.updateChoice != SettingsRules::UpdateNet)
            m.updateChoice = SettingsRules::NoUpdate;

        step = ParamsRow;
        writeParamsRow(dm, m);
        state.settings.arcTerm = m.arcTerm;
        if (m.updateChoice != SettingsRules::UpdateNet)
            m.netPath.clear();
        if (m.updateChoice != SettingsRules::UpdateHttp)
            m.httpPath.clear();

        step = CurrentSettings;
        takeIntoCurrent(state.settings, m.view);

        step = IniSettings;
        writeIniSettings(ini, m.view);
    } catch (const DbError &e) {
        result.failedStep = step;
        result.error = e.text();
    } catch (const StepFailed &e) {
        result.failedStep = step;
        result.error = e.text;
    }
    if (!result.ok()) {
        // What was written before the step stays: the log says where it ended.
        state.workLog.writeDetail(QStringLiteral(" Настройки: сохранение прервано на шаге %1 (%2): %3")
                                      .arg(result.failedStep)
                                      .arg(stepName(result.failedStep), result.error));
        if (dm.notifier())
            dm.notifier()->error(failureMessage(result.failedStep, result.error));
    }
    return result;
}

} // namespace SettingsStore
