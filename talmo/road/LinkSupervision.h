#pragma once

#include "common/AcsLink.h"
#include "talmo/core/RuntimeState.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QEventLoop;
class QTimer;
class TDMTalmo;

// The supervision of the ACS link and the database, without a window: the
// keep-alive tick (Timer1), the server-time refresh (Timer2), the reconnect
// attempts when the link is lost and the hand-over to the restart watcher
// when the database or the link is lost for good. Each step is a work-log
// line as before; what a window shows or does is told by signals.
class LinkSupervision : public QObject
{
    Q_OBJECT

public:
    static constexpr int ReconnectAttempts = 10;

    // `entry` is the link library's entry point.
    LinkSupervision(RuntimeState &state, TDMTalmo &dm, AcsLink::Entry entry = &IPNcclido, QObject *parent = nullptr);
    ~LinkSupervision() override;

    AcsLink &link() { return m_link; }

    // Registers at the server named in the state; the handle goes to the state.
    qint32 OpenLink();
    // Both timers run from now on / stop.
    void start();
    void stop();

    // The keep-alive tick: the title's clock, the keep-alive message, and on
    // its failure the reconnect attempts, then the restored line or the end.
    void keepAliveTick();
    // Reads the server time; on success what the journal holds may go to the
    // archive (serverTimeRefreshed), on a database error the run ends and
    // the restart watcher takes over.
    void RefreshServerTime();
    // Up to ten attempts to register again, five seconds apart, each one
    // confirmed by a keep-alive; then the server time is read anew.
    void ReconnectVerkas();
    // Starts RestartTalmo from the program folder, when it is there.
    void startRestartWatcher();

    // The run ends: a wait under way is cut short and none begins.
    void end();
    // A forced end: no further attempt and no refresh after them either.
    void forceEnd();
    bool ended() const { return m_ended; }

    QTimer *Timer1; // keep-alive, 7 s
    QTimer *Timer2; // server-time refresh, 60 s

Q_SIGNALS:
    // The clock of the title ("HH:mm:ss"), on every tick while connected.
    void captionTime(const QString &time);
    // The link was lost: the attempts begin; the window shows its notice.
    void reconnectStarted();
    // Attempt 1..10 begins.
    void reconnectAttempt(int attempt);
    // The attempts are over, restored or not; the notice goes.
    void reconnectEnded();
    // The server time was read: the database answers.
    void serverTimeRefreshed();
    // The run must end (the database or the link is lost for good).
    void endRequested();

private:
    void requestEnd();
    // A wait that keeps the windows painted but takes no input.
    void pause(int ms);

    RuntimeState &m_state;
    TDMTalmo &m_dm;
    AcsLink m_link;
    bool m_ended = false;
    bool m_forced = false;
    QPointer<QEventLoop> m_pause;
};
