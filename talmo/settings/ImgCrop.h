#pragma once

#include "MaskGeometry.h"

#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QString>

#include <memory>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;
struct RuntimeState;

namespace Http {
class GetThread;
}
namespace VideoServer {
class Client;
}

// FImgCrop and FGImgCrop: one picture of a camera, a rectangle dragged over
// it, and that rectangle returned in picture pixels as the door's stop-frame
// mask. The two differ only in how the picture comes (GetFrame) and in their
// section of Talmo.INI; this base has the rest.
//
// The picture is fetched after the window is shown and without blocking it:
// the window paints and can be closed while a camera is silent, and every
// fetch is bounded in time. frameDone() tells when it has ended.
class TImgCropBase : public QDialog
{
    Q_OBJECT

public:
    static constexpr int ClientWidth = 756;
    static constexpr int ClientHeight = 593;

    ~TImgCropBase() override;

    // The door's stored mask in picture pixels (all 0: none); after the OK
    // result the mask chosen.
    int mX1 = 0, mY1 = 0, mX2 = 0, mY2 = 0;

    // The fetched picture and how it is shown.
    QImage JP;
    bool FlActive = false;
    int KScale = 1;
    int WScr = 0, HScr = 0;
    // The rectangle being drawn, in view coordinates.
    QPoint StartPlace, EndPlace;
    bool Capturing = false, Captured = false;

    QWidget *Image;
    QLabel *LError;
    QWidget *Panel1;
    QPushButton *bbSetMask, *bbBackImg, *bbBack, *bbSave, *BBExit;
    QLabel *LScale;

    // The working mask (tX1, tY1, tX2, tY2) and what saving would store.
    const MaskGeometry::WorkingMask &working() const { return m_mask; }
    // A picture request is under way.
    bool fetching() const { return m_fetching; }
    // The outline of the rectangle is in view (view coordinates).
    bool outlineShown() const { return m_outline; }
    // The picture as shown: tinted, at the view's size.
    QImage shownImage() const { return m_view.toImage(); }

    void ResizeImage();
    void SetMask(int x1, int y1, int x2, int y2, bool Scaled);
    void ImageMouseDown(const QPoint &pos);
    void ImageMouseMove(const QPoint &pos);
    void ImageMouseUp(const QPoint &pos);
    void bbSetMaskClick();
    void bbBackImgClick();
    void SBBackClick();
    void bbSaveClick();
    void bCloseClick();

    // Painted by Image.
    const QPixmap &viewPixmap() const { return m_view; }

Q_SIGNALS:
    // GetFrame has ended, with a picture (FlActive) or without.
    void frameDone();

protected:
    TImgCropBase(RuntimeState &state, const QString &section, QWidget *parent);

    // Starts fetching the picture; ends with frameArrived() or noFrame().
    virtual void GetFrame() = 0;
    // Cuts off a fetch under way: the window is closing.
    virtual void cutOff() = 0;
    // FormShow's own part of a dialog, before the picture is fetched.
    virtual void prepareShow() { }

    // The picture came (`jpeg` is decoded here); false when it is no picture.
    bool takePicture(const QByteArray &jpeg);
    // GetFrame's end: with a picture, the view is fitted and the stored mask
    // drawn; without, the button bar goes and the label stays.
    void finishFrame();
    void setFetching(bool on);
    bool isShownOnce() const { return m_shownOnce; }

    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void done(int result) override;

    RuntimeState &m_state;
    const QString m_section;
    // LError stays under a picture that came (covered by it), or goes.
    bool m_errorUnderPicture = true;

private:
    void FormShow();
    void showAfresh();
    void placeControls();
    void updateView();

    MaskGeometry::WorkingMask m_mask;
    QImage m_shown; // JP with the tint, picture size
    QPixmap m_view; // m_shown at the view's size
    bool m_outline = false;
    bool m_shownOnce = false;
    bool m_fetching = false;
};

// FImgCrop: the mask of an IP camera's stop frame, from one snapshot over
// HTTP. Also the plain test view of a camera (setTestFrame()).
class TFImgCrop : public TImgCropBase
{
    Q_OBJECT

public:
    explicit TFImgCrop(RuntimeState &state, QWidget *parent = nullptr);
    ~TFImgCrop() override;

    QString IP_ADDR, NSnap, NUser, Psw;

    // Caption "Тестовый стоп-кадр", no button bar.
    void setTestFrame();

protected:
    void GetFrame() override;
    void cutOff() override;

private:
    void answered(bool answered, long status, const QByteArray &body, const QString &error);

    std::unique_ptr<Http::GetThread> m_http;
    quint64 m_get = 0;
};

// FGImgCrop: the mask of an integrated video channel's stop frame, from the
// dialog's own video server object (command 13 writes the picture to NameJP).
class TFGImgCrop : public TImgCropBase
{
    Q_OBJECT

public:
    static constexpr int DefaultCount = 1500;
    static constexpr int StartDelayMs = 500;

    explicit TFGImgCrop(RuntimeState &state, QWidget *parent = nullptr);
    ~TFGImgCrop() override;

    QString IPserv, NUser, Psw, Channel, Sndr, NameJP;
    // Further picture requests after the first (Count of the section).
    int NCount = DefaultCount;
    // Command 15 of the channel: 63 after a login.
    int right = 0;

    VideoServer::Client &server() const { return *m_server; }

protected:
    void GetFrame() override;
    void cutOff() override;
    void prepareShow() override;

private:
    void attempt();
    void attemptDone(int status, const QString &reason);
    void fail(const QString &message);
    void endAttempts();
    QString channelText() const;

    std::unique_ptr<VideoServer::Client> m_server;
    QTimer *m_start;
    bool m_channelNamed = false;
    int m_attempts = 0;
    int m_failed = 0;
};
