#pragma once

#include "MessageBox.h"
#include "RuntimeState.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

class HelpWindow;
class QAction;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;
class TDMTalmo;

// The main window: start-up, commands, and (later) the door panels.
class TFMain : public QMainWindow
{
    Q_OBJECT

public:
    TFMain(RuntimeState &state, TDMTalmo &dm, QWidget *parent = nullptr);
    ~TFMain() override; // FormDestroy

    // The start-up; afterwards terminated() tells whether the run must end.
    void FormCreate();
    void FormDestroy();
    void InstallSchema();
    void ClearTempPictures();
    void NHideClick();
    void tbHelpClick();

    // The application is told to end: the start-up stops and the window closes
    // without asking.
    void terminate();
    bool terminated() const { return m_terminated; }
    // A forced end (signal from the system): no question, the end line is written.
    void forcedEnd();

    QToolBar *ToolBar1;
    QAction *tbArc;
    QAction *tbClrArc;
    QAction *tbSetup;
    QAction *tbOnOff;
    QAction *tbHelp;
    QAction *tbClose;
    QMenu *PopupMenu1;
    QAction *NHide;
    QAction *N2;
    QAction *N4;
    QAction *N5;
    QAction *N7;
    QLabel *LabelH;
    QLabel *LabelT;
    QTimer *Timer1;
    QTimer *Timer2;
    QStringList RSkript;
    QString MCaption;

    static constexpr int HelpContext = 110;

protected:
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildActions();
    void handOverToUpdater(const QVariant &doUpdate);
    bool showHelpPage(const QString &path);
    void restoreWindow();

    RuntimeState &m_state;
    TDMTalmo &m_dm;
    BoxNotifier m_notifier;
    QPointer<HelpWindow> m_help;
    bool m_terminated = false;
    bool m_forced = false;
    bool m_destroyed = false;
};
