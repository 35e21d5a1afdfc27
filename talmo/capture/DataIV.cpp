#include "DataIV.h"

#include "common/Clock.h"

#include "HttpThread.h"
#include "common/SiteFolder.h"
#include "videoserver/VideoServer.h"

#include <QDateTime>
#include <QFile>
#include <QTimer>

#include <stdexcept>

TDataIV::TDataIV(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("DataIV"));
}

TDataIV::~TDataIV()
{
    DisconnectVideoServer();
}

void TDataIV::ConnectVideoServer(const QString &user, const QString &password)
{
    m_server = std::make_unique<VideoServer::Client>();
    if (m_server->Open() < 0)
        throw std::runtime_error(m_server->lastError().toStdString());
    // Only a server with the second interface takes a login.
    if (!m_server->hasEx())
        return;
    if (m_server->Login(15, user, password) < 0)
        throw std::runtime_error(m_server->lastError().toStdString());
}

QString TDataIV::CreateVideoChannel(const QString &name, const QString &sender, const QString &address)
{
    // Kept also when the channel fails: channel numbers follow the calls.
    m_names.append(name);
    m_senders.append(sender);
    if (!m_server)
        return QStringLiteral("Нет соединения с видеосервером");
    VideoServer::Client &s = *m_server;
    // The channel's parameters, then its commands; the first failure skips the rest.
    const bool ok = s.SetChannelParam(name, 1, 2) >= 0 && s.SetChannelParam(name, 3, address) >= 0
        && s.SetChannelParam(name, 4, sender) >= 0 && s.SetChannelParam(name, 7, false) >= 0
        && s.SetChannelParam(name, 101, true) >= 0 && s.SetChannelParam(name, 11, false) >= 0
        && s.SetChannelParam(name, 12, false) >= 0 && s.ChannelCommand(name, 2, 0) >= 0
        && s.ChannelCommand(name, 1, 0) >= 0 && s.ChannelCommand(name, 15, bufferSetting) >= 0
        && s.ChannelCommand(name, 10, QVariant()) >= 0 && s.ChannelCommand(name, 11, 0) >= 0;
    return ok ? QString() : s.lastError();
}

void TDataIV::DisconnectVideoServer()
{
    if (m_server) {
        // One channel's error does not keep the others.
        for (const QString &name : std::as_const(m_names)) {
            m_server->ChannelCommand(name, 12, 0);
            m_server->ChannelRelease(name, 2, 0);
        }
        m_server->Close();
        m_server.reset();
    }
    m_names.clear();
    m_senders.clear();
}

QString TDataIV::channelName(int n) const
{
    return n >= 1 && n <= m_names.size() ? m_names[n - 1] : QString();
}

QString TDataIV::channelSender(int n) const
{
    return n >= 1 && n <= m_senders.size() ? m_senders[n - 1] : QString();
}

// --- TInsideVideo ----------------------------------------------------------------

TInsideVideo::TInsideVideo(int n, TDataIV &dataIV, const QString &folder, FrameNotice notice, QObject *parent)
    : QObject(parent)
    , NumThread(n)
    , Channel(dataIV.channelName(n))
    , NameJP(SiteFolder::of(folder) + QStringLiteral("vk%1.jpg").arg(n))
    , m_dataIV(dataIV)
    , m_notice(std::move(notice))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &TInsideVideo::GetFrame);
}

TInsideVideo::~TInsideVideo() = default;

void TInsideVideo::start()
{
    // start(int) keeps its interval for every later start(): each start
    // names its own.
    m_timer->start(0);
}

void TInsideVideo::stop()
{
    m_timer->stop();
    if (m_requesting) {
        m_requesting = false;
        if (VideoServer::Client *server = m_dataIV.server())
            server->cancelPicture(Channel);
    }
}

void TInsideVideo::GetFrame()
{
    if (m_requesting)
        return;
    VideoServer::Client *server = m_dataIV.server();
    // The server writes the file meanwhile; a request that cannot start
    // has failed.
    if (server && !Channel.isEmpty()
        && server->requestPicture(Channel, NameJP, this, [this](int status, const QString &) { frameDone(status); })
               >= 0) {
        m_requesting = true;
        return;
    }
    m_timer->start(PauseMs);
}

void TInsideVideo::frameDone(int status)
{
    m_requesting = false;
    // A failed request skips the rest.
    if (status >= 0) {
        // The frame time is the time the picture came.
        if (m_notice)
            m_notice(THttpThread::secondOfYear(Clock::currentDateTime()), NumThread);
        QFile f(NameJP);
        if (f.open(QIODevice::ReadOnly))
            m_picture = f.readAll();
    }
    // The next request PauseMs after this one has ended.
    m_timer->start(PauseMs);
}

bool TInsideVideo::SaveFrame(QByteArray *res) const
{
    if (m_picture.isEmpty())
        return false;
    *res = m_picture;
    return true;
}
