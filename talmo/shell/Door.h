#pragma once

#include "EventRules.h"

#include <QFrame>
#include <QPixmap>

class QGroupBox;
class QLabel;
class QPushButton;
class QSplitter;
class QTimer;
class TFMain;

// A picture shown centred and stretched to its box, keeping its proportions.
class PictureBox : public QWidget
{
    Q_OBJECT

public:
    explicit PictureBox(QWidget *parent = nullptr);
    void setPicture(const QPixmap &picture);
    void clearPicture();
    const QPixmap &picture() const { return m_picture; }
    void setMargin(int margin) { m_margin = margin; }
    // A picture smaller than the box keeps its size instead of growing.
    void setShrinkOnly(bool on) { m_shrinkOnly = on; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
    QPixmap m_scaled;
    int m_margin = 0;
    bool m_shrinkOnly = false;
};

// Layout values every panel shares, held by the main window.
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
    explicit TFDoor(TFMain *owner); // Create
    ~TFDoor() override;

    void Refresh();
    void ArrangeControls();
    void Clear(bool FClearVideo);
    // Shows the event held in `ev`.
    void FillData();

    // Shows a JPEG in the photo pane; anything that is no picture leaves the
    // main window's placeholder.
    void showPhoto(const QByteArray &jpeg);
    void showPhoto(const QImage &picture);
    void showPhotoPlaceholder();
    // Shows a stop frame (JPEG) in the camera pane, or the placeholder.
    void showStopFrame(const QByteArray &jpeg);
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
    QGroupBox *GBoxData;
    QFrame *pnControl;
    QPushButton *bbOpenIn;
    QPushButton *bbClose;
    QPushButton *bbOpenOut;
    QSplitter *Splitter1;
    QWidget *pnGraph;
    QSplitter *Splitter2;
    QFrame *pnPhoto;
    QWidget *pnImage;
    PictureBox *IPhoto;
    QLabel *pnLbPhoto;
    QFrame *pnVideo;
    PictureBox *ICamera;
    QLabel *lbCamState;
    QFrame *pnPersData;
    QLabel *lbEvent;
    QLabel *lbFio;
    QLabel *lbDep;
    QLabel *lbJob;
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

    TFMain *m_main;
    int m_imageColour = 0;
    int m_borderColour = 0;
};

// A hidden red line of white bold text that warns the guard (a silent camera,
// a failing archive); a point size of 0 keeps the parent's.
QLabel *warningLine(const QString &name, QWidget *parent, int pointSize = 0);

// A Windows colour value (blue in the high byte) as a colour.
QColor winColor(int value);
int toWinColor(const QColor &c);
