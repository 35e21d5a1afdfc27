#pragma once

#include "DoorHost.h"
#include "talmo/link/EventRules.h"
#include "uikit/PictureBox.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>

class QPainter;
class QPushButton;
class QSplitter;
class QTimer;

// A sunken pane that leaves its painting to the door panel.
class PanelPane : public QFrame
{
    Q_OBJECT

public:
    using QFrame::QFrame;
    // Its frame drawn where it lies on `p`'s device.
    void paintFrameAt(QPainter &p, const QPoint &at);

protected:
    void paintEvent(QPaintEvent *) override {}
};

// A text line of the door panel: a label for its text, its layout and the
// accessibility tools; the panel draws it.
class PanelLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;
    void paintAt(QPainter &p, const QRect &where) const;

protected:
    void paintEvent(QPaintEvent *) override {}
};

class TFDoor;

// The panel's frame and title, and the one paint of everything the panel
// shows inside it.
class PanelBox : public QGroupBox
{
    Q_OBJECT

public:
    PanelBox(const QString &title, TFDoor *door);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    TFDoor *m_door;
    // The frame as the style draws it, drawn once per size and font.
    QPixmap m_frame;
    QRect m_frameHollow; // inside the frame's lines, where it draws nothing
    QSize m_frameSize;
    bool m_frameTitled = false;
};

// Layout values every panel shares, held by the panels' host.
struct PanelShared
{
    int persDataHeight = 0;
    int lineHeight = 0;
    QString fontName = QStringLiteral("Times New Roman");
};

// One door panel: the door's title with the time of its last event, the
// holder's photo on the event's colour inside the holder's frame colour, the
// stop frame beside it, four text lines and, with door control on, three
// door commands.
class TFDoor : public QFrame
{
    Q_OBJECT

public:
    // Create: a panel of `host`'s, shown on `parent`.
    TFDoor(DoorHost *host, QWidget *parent);
    ~TFDoor() override;

    void Refresh();
    void ArrangeControls();
    void Clear(bool FClearVideo);
    // Shows the event held in `ev`.
    void FillData();

    // Shows a JPEG in the photo pane; anything that is no picture leaves the
    // main window's placeholder.
    void showPhoto(const QByteArray &jpeg);
    // `source`: the size of the photo `picture` was decoded from (empty:
    // its own).
    void showPhoto(const QImage &picture, QSize source = {});
    void showPhotoPlaceholder();
    // Shows a stop frame (JPEG, or its pixels) in the camera pane, or the
    // placeholder.
    void showStopFrame(const QByteArray &jpeg);
    void showStopFrame(const QImage &frame, QSize source = {});
    // The room the photo and the stop frame get.
    QSize photoBox() const { return IPhoto->box(); }
    QSize stopFrameBox() const { return ICamera->box(); }
    // Everything inside the frame that lies in `dirty` (the box's coordinates).
    void paintPanes(QPainter &p, const QRect &dirty);
    // A red line across the top of the camera pane naming a camera of the
    // panel that gives no pictures; empty takes it away.
    void setCameraMark(const QString &text);

    void bbOpenInClick();
    void bbOpenOutClick();
    void bbCloseClick();
    void Timer1Timer();
    void Splitter1PosChanged();

    // The colour the photo's background shows now.
    int imageColour() const { return m_imageColour; }
    int borderColour() const { return m_borderColour; }

    // Controls.
    PanelBox *GBoxData;
    QFrame *pnControl;
    QPushButton *bbOpenIn;
    QPushButton *bbClose;
    QPushButton *bbOpenOut;
    QSplitter *Splitter1;
    QWidget *pnGraph;
    QSplitter *Splitter2;
    PanelPane *pnPhoto;
    QWidget *pnImage;
    PictureBox *IPhoto;
    PanelLabel *pnLbPhoto;
    PanelPane *pnVideo;
    PictureBox *ICamera;
    QLabel *lbCamState;
    PanelPane *pnPersData;
    PanelLabel *lbEvent;
    PanelLabel *lbFio;
    PanelLabel *lbDep;
    PanelLabel *lbJob;
    QTimer *Timer1;

    // Panel fields.
    qint32 NPP = 0;
    qint32 SNSN = 0;
    qint32 DoorN = 0;
    qint32 OBJN = 0;
    QString DName;
    QString OName;
    qint32 Dir = 0;
    bool FButtons = false;
    bool FCtrl = false;
    qint32 KVideo = 0;
    qint32 FrmWidth = 0;
    qint32 FrmHeight = 0;
    qint16 Hfs = 26;
    qint16 Tfs = 26;
    bool HfBold = true; // HfStl
    bool TfBold = true; // TfStl
    int clBlink = 0;
    qint16 KSound = 0;
    qint32 wVideo = 0;
    PanelEvent ev;

    static QString titleText(const QString &dName, int dir, const QString &timeText);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setImageColour(int colour);
    void setBorderColour(int colour);
    void openDoor(quint16 command, int direction);
    void layoutPersData();

    DoorHost *m_host;
    int m_imageColour = 0;
    int m_borderColour = 0;
};

// A hidden red line of white bold text that warns the guard (a silent camera,
// a failing archive); a point size of 0 keeps the parent's.
QLabel *warningLine(const QString &name, QWidget *parent, int pointSize = 0);

// A Windows colour value (blue in the high byte) as a colour.
QColor winColor(int value);
int toWinColor(const QColor &c);
