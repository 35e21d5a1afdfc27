#include "LinkSupervision.h"

#include "common/SupervisionScale.h"
#include "talmo/db/DbError.h"
#include "talmo/db/MData.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTime>
#include <QTimer>

LinkSupervision::LinkSupervision(RuntimeState &state, TDMTalmo &dm, AcsLink::Entry entry, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_dm(dm)
    , m_link(entry)
{
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(scaledMs(7000));
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(scaledMs(60000));
    connect(Timer1, &QTimer::timeout, this, &LinkSupervision::keepAliveTick);
    connect(Timer2, &QTimer::timeout, this, &LinkSupervision::RefreshServerTime);
}

LinkSupervision::~LinkSupervision() = default;

qint32 LinkSupervision::OpenLink()
{
    const qint32 result = m_link.OpenLink(m_state.registrationName);
    m_state.linkHandle = m_link.handle();
    return result;
}

void LinkSupervision::start()
{
    Timer1->start();
    Timer2->start();
}

void LinkSupervision::stop()
{
    Timer1->stop();
    Timer2->stop();
}

void LinkSupervision::end()
{
    m_ended = true;
    if (m_pause)
        m_pause->quit();
}

void LinkSupervision::forceEnd()
{
    m_forced = true;
    end();
}

void LinkSupervision::requestEnd()
{
    end();
    Q_EMIT endRequested();
}

void LinkSupervision::pause(int ms)
{
    if (m_ended)
        return;
    QEventLoop loop;
    m_pause = &loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void LinkSupervision::startRestartWatcher()
{
    const QString watcher = m_state.programFolder + QStringLiteral("RestartTalmo");
    if (QFileInfo::exists(watcher))
        QProcess::startDetached(watcher, {});
}

void LinkSupervision::keepAliveTick()
{
    // No tick comes while this one may wait in the attempts.
    Timer1->stop();
    if (m_state.connState == RuntimeState::Connected)
        Q_EMIT captionTime(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    // A lost database ends the run, should a tick come before the end does.
    if (m_state.connState == RuntimeState::SqlLost) {
        requestEnd();
        return;
    }
    if (m_link.sendKeepAlive() <= 0)
        m_state.connState = RuntimeState::LinkLost;
    if (m_state.connState != RuntimeState::LinkLost) {
        Timer1->start();
        return;
    }
    m_state.workLog.writeStamped(QStringLiteral(" потеря связи с сервером СКУД ВЕРКАС"));
    ReconnectVerkas();
    // A forced end, or the database lost at the refresh after the attempts:
    // that refresh has already ended the run and handed over.
    if (m_forced || m_state.connState == RuntimeState::SqlLost)
        return;
    if (m_state.connState == RuntimeState::Connected) {
        m_state.workLog.writeStamped(QStringLiteral(" связь с сервером СКУД ВЕРКАС восстановлена"));
        Timer1->start();
        return;
    }
    // Lost for good (or the database went with it): the restart watcher takes over.
    m_state.workLog.writeStamped(QStringLiteral(" принудительное завершение работы приложения"));
    m_dm.ADOVerkas().close();
    requestEnd();
    startRestartWatcher();
}

void LinkSupervision::RefreshServerTime()
{
    try {
        // An empty TALMO_Params gives no row: the time becomes 0, the run goes on.
        m_state.serverTime = m_dm.ServerTime();
        Q_EMIT serverTimeRefreshed();
    } catch (const DbError &) {
        m_state.serverTime = QDateTime();
        m_state.connState = RuntimeState::SqlLost;
        m_state.workLog.writeStamped(
            QStringLiteral(" разрыв соединения с SQL-сервером, принудительное завершение работы приложения"));
        requestEnd();
        startRestartWatcher();
    }
}

void LinkSupervision::ReconnectVerkas()
{
    // No refresh meets the database while the attempts wait.
    Timer2->stop();
    Q_EMIT reconnectStarted();
    // The notice is drawn before the first attempt blocks in the library.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    for (int attempt = 1; attempt <= ReconnectAttempts && !m_forced; ++attempt) {
        Q_EMIT reconnectAttempt(attempt);
        const qint32 opened = OpenLink();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (opened > 0) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            // Registered is not yet restored: the server must take a message.
            if (m_link.sendKeepAlive() > 0) {
                m_state.connState = RuntimeState::Connected;
                break;
            }
            m_state.connState = RuntimeState::LinkLost;
        }
        if (attempt < ReconnectAttempts)
            pause(scaledMs(5000));
    }
    // The database may have gone meanwhile: a failed read ends the run here.
    if (!m_forced)
        RefreshServerTime();
    Q_EMIT reconnectEnded();
    Timer2->start();
}
