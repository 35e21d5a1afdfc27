#pragma once

#include "RestartWatcher.h"

#include <QElapsedTimer>
#include <QWidget>

class QFrame;
class QLabel;
class QTimer;

namespace RestartTalmo {

// The watcher's notice window: counts the time since the start and runs a
// recovery attempt on every tick of Timer2 until the workstation is started
// or the operator closes the window.
class TFMain : public QWidget
{
    Q_OBJECT

public:
    explicit TFMain(const QString &programFolder, AcsLink::Entry entry = &IPNcclido, QWidget *parent = nullptr);
    // Destroying the window closes the link.
    ~TFMain() override;

    // The creation steps; false when the workstation program is missing and
    // the program is to end (the warning was shown).
    bool FormCreate();

    RestartWatcher &watcher() { return m_watcher; }
    bool started() const { return m_started; }

    QFrame *Panel1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *PanelT = nullptr;
    QTimer *Timer1 = nullptr;
    QTimer *Timer2 = nullptr;

    static QString labelText();

protected:
    void closeEvent(QCloseEvent *event) override;

public Q_SLOTS:
    // A signal from the system: the window closes, no workstation is started,
    // also not by an attempt waiting on a message box.
    void giveUp();
    void Timer1Timer();
    void Timer2Timer();

private:
    RestartWatcher m_watcher;
    QElapsedTimer m_startTime;
    bool m_attempting = false;
    bool m_started = false;
};

} // namespace RestartTalmo
