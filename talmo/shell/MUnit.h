#pragma once

#include "Door.h"
#include "common/AcsLink.h"
#include "talmo/core/PanelLayout.h"
#include "talmo/core/Startup.h"
#include "talmo/core/RuntimeState.h"
#include "talmo/link/LinkReceiver.h"
#include "talmo/road/EventRoad.h"
#include "talmo/road/LinkSupervision.h"
#include "uikit/MessageBox.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <utility>

class HelpWindow;
class QAction;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;
class SoundPlayer;
class ArchiveClearing;
class CameraWorkers;
class TDMTalmo;
class TFErrorMsg;

// The main window: the door panels and the ACS events they show, the commands
// and what the guard is asked. The start-up sequence (Startup), the link's
// records (LinkReceiver) and the events' road (EventRoad) run beside it; it
// supplies their windows and questions.
class TFMain : public QMainWindow, public DoorHost, private Startup::Host, private EventView
{
    Q_OBJECT

public:
    TFMain(RuntimeState &state, TDMTalmo &dm, QWidget *parent = nullptr);
    ~TFMain() override; // FormDestroy

    // The start-up; afterwards terminated() tells whether the run must end.
    void FormCreate();
    void FormDestroy();
    void InstallSchema() override;
    void NHideClick();
    void tbHelpClick();

    // The application is told to end: the start-up stops and the window closes
    // without asking.
    void terminate();
    bool terminated() const { return m_terminated; }
    // A forced end (signal from the system): no question, the end line is written.
    void forcedEnd();

    // --- the ACS link and its supervision ---------------------------------
    qint32 SendNetMsgPacketToVerkas(qint16 APktType, quint16 EV, qint16 OB, quint16 POBT, qint32 SU, quint8 mType,
                                    quint32 ACard, const QString &DoorName, const QString &ObjName) override;
    void WMLinkEvent(const LinkNotification &notification);
    void ProcessEvent(const LinkNotification &notification);
    // Asks for an operator login for one protected command (exactly one flag set).
    bool CheckPassw(bool FAdmin, bool FArc, bool FOnOff);
    AcsLink &link() { return m_supervision->link(); }
    LinkSupervision &supervision() { return *m_supervision; }
    EventRoad &road() { return *m_road; }

    // --- door panels --------------------------------------------------------
    void InitFrameForm();
    void SetFrameForm();
    void FreeFrames();
    void FormResize();
    // `asked`: the guard ran it (a failure is then shown as well as logged).
    // The first batch runs in the call, the rest from the event loop.
    void tbClrArcClick(bool asked = true);
    ArchiveClearing &clearing() { return *m_clearing; }
    // The archive viewer, after a login with the archive right.
    void tbArcClick();
    void tbSetupClick();
    void tbOnOffClick();

    // --- camera workers -----------------------------------------------------
    void InitThreads();
    CameraWorkers &cameras() { return *m_cameras; }
    // The panel list in display order; hasPanels() is false when there is none.
    const QList<TFDoor *> &panels() const { return m_panels; }
    bool hasPanels() const { return m_hasPanels; }
    int doorCount() const { return m_doorCount; }

    RuntimeState &state() { return m_state; }
    const RuntimeState &state() const override { return m_state; }
    TDMTalmo &dm() { return m_dm; }
    PanelShared &shared() override { return m_shared; }
    SoundPlayer &sounds() { return *m_sounds; }
    const QPixmap &noPhoto() const override { return Image1; }
    const QPixmap &noStopFrame() const override { return Image2; }
    void playSound(const QString &file) override;
    void doorCommandSent(int panel, quint16 command, int direction) override;
    QPixmap Image1; // no photo
    QPixmap Image2; // no stop frame

Q_SIGNALS:
    // A pass event or door command of a panel was completed: its archive row
    // written (key 0 when it went to the journal or nowhere).
    void eventShown(int panelIndex, qint32 archiveKey);

public:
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
    // A red line above the panels while the archive keeps failing.
    QLabel *lbArcState;
    QLabel *LabelT;
    // The supervision's keep-alive and server-time timers.
    QTimer *Timer1;
    QTimer *Timer2;
    QStringList RSkript;
    QString MCaption;

protected:
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildActions();
    bool showHelpPage(const QString &path);
    void connectSupervision();
    // An ACS event with the journal entry it got when it arrived (0: none).
    void handleIncoming(const IncomingEvent &ev, qint64 journalId);
    void buildPanels();
    // A database error of a window's work: false when the database no
    // longer answers and the run ends.
    bool tellDatabaseFailure(const QString &text);
    // Cameras that give no pictures, marked on their panels.
    void showCameraMarks();
    void showArchiveFaults();
    void clearingFailed(const QString &error, bool asked);

    // Startup::Host
    void showError(const QString &text) override;
    void showInformation(const QString &text) override;
    void end() override;
    bool forced() const override;
    void showCaption(const QString &caption) override;
    void restoreWindow() override;
    bool openJournal(const QString &path, QString *error) override;
    void replayJournal() override;
    void attachLink() override;
    qint32 openLink() override;
    void startWork() override;
    void startSupervision() override;
    bool startUpdater(const QString &program) override;

    // EventView
    int buttonFace() const override;
    void clearPanel(int panel, bool clearVideo) override;
    void showPlaceholders(int panel) override;
    void showPhoto(int panel, const QImage &picture, QSize source) override;
    QSize photoBox(int panel) const override;
    void hideVideo(int panel) override;
    QSize stopFrameBox(int panel) const override;
    void showStopFrame(int panel, const QImage &frame, QSize source) override;
    void showPanelEvent(int panel, const PanelEvent &e) override;
    void journalFailed(const QString &text) override;

    RuntimeState &m_state;
    TDMTalmo &m_dm;
    BoxNotifier m_notifier;
    QPointer<HelpWindow> m_help;
    bool m_terminated = false;
    bool m_forced = false;
    bool m_destroyed = false;
    LinkSupervision *m_supervision;
    QPointer<TFErrorMsg> m_errorMsg;
    QList<TFDoor *> m_panels;
    bool m_hasPanels = false;
    int m_doorCount = 0;
    QStringList m_doorNames; // OPIS of the doors, for the title fitting
    // What the panels' fonts were last fitted to, and the fonts.
    struct FitKey
    {
        QStringList doorNames;
        QString fontName;
        int width = 0;
        int height = 0;
        bool operator==(const FitKey &) const = default;
    };
    std::optional<std::pair<FitKey, PanelLayout::Fonts>> m_fitted;
    PanelShared m_shared;
    SoundPlayer *m_sounds;
    CameraWorkers *m_cameras;
    EventRoad *m_road;
    LinkReceiver *m_receiver;
    ArchiveClearing *m_clearing;
    bool m_clearingAsked = false; // the guard asked for the run under way
};
