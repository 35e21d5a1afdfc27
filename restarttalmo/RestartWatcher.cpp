#include "RestartWatcher.h"

#include "common/DbWatchdog.h"
#include "common/SiteFolder.h"
#include "common/SqlDialect.h"
#include "common/XorCodec.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QTime>

namespace {

const QString kSection = QStringLiteral("LoginK");
const QString kQHost = QStringLiteral("select COMPNAME from COMPTAB");

QString uniqueConnectionName()
{
    // Each watcher keeps its own connection, so tests may run several.
    static QAtomicInt counter;
    return QStringLiteral("conVerkas_") + QString::number(counter.fetchAndAddRelaxed(1));
}

} // namespace

RestartWatcher::RestartWatcher(const QString &programFolder, AcsLink::Entry entry, QObject *parent)
    : QObject(parent)
    , m_programFolder(programFolder.endsWith(u'/') ? programFolder : programFolder + u'/')
    , m_siteFolder(SiteFolder::of(m_programFolder))
    , m_ini(m_siteFolder + QStringLiteral("Talmo.INI"))
    , m_link(entry)
    , m_connectionName(uniqueConnectionName())
{
}

RestartWatcher::~RestartWatcher()
{
    try {
        closeLink();
    } catch (...) {
        // A failing close is of no interest on the way out.
    }
    // No events on the way out: the window around may be half gone.
    m_db.runBlocking([this] { closeConnection(); });
}

QString RestartWatcher::elapsedText(qint64 elapsedMs)
{
    // "hh:nn:ss" of a time of day: past 24 hours it starts again at 00:00:00.
    const qint64 seconds = (elapsedMs < 0 ? 0 : elapsedMs / 1000) % (24 * 3600);
    return QStringLiteral("Прошло: ") + QTime(0, 0).addSecs(int(seconds)).toString(QStringLiteral("hh:mm:ss"));
}

QString RestartWatcher::connectingText()
{
    return QStringLiteral("Подключение к БД востановлено. Идёт подключение к серверу СКУД...");
}

QString RestartWatcher::initialisedText()
{
    return QStringLiteral("Инициализация прошла успешно...");
}

QString RestartWatcher::serverNameMissingText()
{
    return QStringLiteral("Не определено имя сервера!");
}

QString RestartWatcher::missingProgramText(const QString &path)
{
    return QStringLiteral("Файл \"") + path + QStringLiteral("\" не найден!");
}

QString RestartWatcher::workstationPath() const
{
    return m_programFolder + workstationFileName();
}

bool RestartWatcher::workstationExists() const
{
    return QFileInfo(workstationPath()).isFile();
}

void RestartWatcher::prepareLink(void *window)
{
    m_link.prepare(nullptr, window);
}

LoginParams RestartWatcher::loginParams() const
{
    return LoginParams::read(m_ini, kSection, QStringLiteral("verkas_ms"), QString(),
                             XorCodec::siteKey(m_programFolder));
}

QString RestartWatcher::XorDecode(const QString &source) const
{
    return XorCodec::decodeText(source, XorCodec::siteKey(m_programFolder));
}

bool RestartWatcher::databaseOpen() const
{
    bool open = false;
    m_db.run([&] {
        open = QSqlDatabase::contains(m_connectionName) && QSqlDatabase::database(m_connectionName, false).isOpen()
            && !DbWatchdog::isCut(m_connectionName);
    });
    return open;
}

void RestartWatcher::closeDatabase()
{
    m_db.run([this] { closeConnection(); });
}

void RestartWatcher::closeConnection()
{
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    DbWatchdog::detach(m_connectionName);
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void RestartWatcher::onDatabaseThread(const std::function<void()> &call)
{
    m_db.run(call);
}

bool RestartWatcher::testConnection()
{
    QString name;
    return readServerName(&name);
}

bool RestartWatcher::readServerName(QString *name)
{
    bool read = false;
    m_db.run([&] {
        const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (!db.isOpen() || DbWatchdog::isCut(m_connectionName))
            return;
        const DbWatchdog::Guard guard(m_connectionName);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(SqlDialect::translate(SqlDialect::backendOf(db), kQHost)))
            return;
        *name = q.next() ? q.value(0).toString() : QString();
        read = true;
    });
    return read;
}

bool RestartWatcher::ConnectDB()
{
    // The connection stays open between attempts; a lost server shows here.
    if (databaseOpen()) {
        if (testConnection())
            return true;
        closeDatabase();
    }
    // The INI is read afresh every time: the workstation's connection dialog
    // may have changed it meanwhile. The watcher itself never asks.
    QString error;
    bool open = false;
    const LoginParams params = loginParams();
    m_db.run([&] {
        const QSqlDatabase db = openDatabase(m_connectionName, params, m_siteFolder, &error);
        open = db.isOpen();
    });
    m_lastDatabaseError = error;
    return open;
}

qint32 RestartWatcher::OpenLink()
{
    if (m_registrationName.isEmpty())
        return 0;
    return m_link.OpenLink(m_registrationName);
}

void RestartWatcher::closeLink()
{
    m_link.close();
}

bool RestartWatcher::startWorkstation()
{
    return QProcess::startDetached(workstationPath(), {}, m_programFolder);
}

RestartWatcher::Outcome RestartWatcher::attempt()
{
    if (!ConnectDB())
        return Outcome::DatabaseDown;
    // Whatever goes wrong from here on only ends this attempt; the next one
    // follows on the timer.
    try {
        QString name;
        if (!readServerName(&name))
            return Outcome::NotStarted;
        m_serverName = name;
        if (name.isEmpty())
            Q_EMIT serverNameMissing(serverNameMissingText());
        // The operator (or the system) may have given up while the box was open.
        if (m_cancelled)
            return Outcome::NotStarted;
        m_registrationName = name + QStringLiteral("/verkas_srv");
        Q_EMIT connecting(connectingText());
        if (OpenLink() <= 0)
            return Outcome::NotStarted;
        if (m_cancelled)
            return Outcome::NotStarted;
        Q_EMIT initialised(initialisedText());
        return startWorkstation() ? Outcome::Started : Outcome::NotStarted;
    } catch (...) {
        return Outcome::NotStarted;
    }
}
