#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTimer;
namespace VideoServer {
class Client;
}

// The workstation's side of the integrated video server: one server object,
// logged into once, with a channel per camera that is a video channel.
class TDataIV : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxChannels = 32;

    explicit TDataIV(QObject *parent = nullptr); // DataModuleCreate
    ~TDataIV() override;

    // Creates and opens the server object and logs in when it offers its
    // second interface. A failure raises std::runtime_error with the
    // server's message.
    void ConnectVideoServer(const QString &user, const QString &password);
    // Counts the channel and configures it on the server; a failure answers
    // the server's message (the channel stays counted, without pictures).
    QString CreateVideoChannel(const QString &name, const QString &sender, const QString &address);
    // Stops every channel and releases the server; errors are ignored.
    void DisconnectVideoServer();

    bool connected() const { return m_server != nullptr; }
    VideoServer::Client *server() const { return m_server.get(); }
    int channelCount() const { return int(m_names.size()); }
    // Numbered from 1; empty for a number without a channel.
    QString channelName(int n) const;
    QString channelSender(int n) const;

    int bufferSetting = 63;

private:
    std::unique_ptr<VideoServer::Client> m_server;
    QStringList m_names;
    QStringList m_senders;
};

// The picture worker of one video channel: 200 ms after its previous request
// ended it has the server write the channel's picture to its file and, when
// that succeeded, reports the frame time and reads the file back. The window
// thread only starts a request and takes its outcome; the transfer runs in
// the video client's thread. The server object outlives the workers.
class TInsideVideo : public QObject
{
    Q_OBJECT

public:
    using FrameNotice = std::function<void(int frameTime, int worker)>;

    // The pause between the end of one request and the next.
    static constexpr int PauseMs = 200;

    // `folder` is the program folder: the file is "vk" + n + ".jpg" in its site folder.
    TInsideVideo(int n, TDataIV &dataIV, const QString &folder, FrameNotice notice, QObject *parent = nullptr);
    ~TInsideVideo() override;

    // The first request at once, the later ones PauseMs after each end.
    void start();
    // Ends the pacing and a request under way: nothing is reported after it.
    void stop();
    // Starts a request unless one is under way.
    void GetFrame();
    bool SaveFrame(QByteArray *res) const;

    const int NumThread;
    const QString Channel;
    const QString NameJP;

private:
    void frameDone(int status);

    TDataIV &m_dataIV;
    FrameNotice m_notice;
    QTimer *m_timer;
    QByteArray m_picture;
    bool m_requesting = false;
};
