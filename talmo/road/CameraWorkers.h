#pragma once

#include "talmo/capture/CameraHealth.h"
#include "talmo/core/RuntimeState.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QObject>
#include <QStringList>

#include <array>

class QTimer;
class TDataIV;
class TDMTalmo;
class THttpThread;
class TInsideVideo;

// The camera workers of the workstation: one per camera in use, fetching its
// pictures all the time, with the frame times they report, the freshness rule
// and the cut of a stop frame out of the last picture. Cameras that stop
// giving pictures are checked every second; each change is a work-log line
// and a marksChanged() signal for the panels.
class CameraWorkers : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxWorkers = 32;

    CameraWorkers(RuntimeState &state, TDMTalmo &dm, QObject *parent = nullptr);
    ~CameraWorkers() override;

    // Starts a worker for every camera in use at this workstation. A failure of
    // the video server's login is raised as std::runtime_error (no worker
    // started); the channels that could not be created answer their error
    // lines, to be shown.
    QStringList InitThreads();
    // Stops every worker; a request under way is cut off at once.
    void KillThreads();

    // The result of a stop frame: `known` is false when the camera has no
    // slot at this workstation (nothing is shown then).
    struct StopFrame
    {
        bool known = false;
        QByteArray jpeg; // empty: none, the placeholder is shown
    };
    // Takes the stop frame of a door control's camera now: the last picture
    // when it is fresh, cut by the mask and recompressed; the work-log lines
    // of each step when the log is on. grab(), cut() and logCut() in a row.
    StopFrame take(const TDoorControl &control);

    // The stop frame in its three steps, so that the cut, the costly one,
    // runs on another thread while the moment of the frame stays the moment
    // it was asked for.
    struct Grab
    {
        bool known = false; // the camera has a slot here
        bool got = false;   // a fresh picture was copied
        qint32 camera = 0;
        QByteArray picture; // the worker's newest, as it was at the grab
        QRect mask;
        int quality = 0;
    };
    struct Cut
    {
        QByteArray jpeg; // empty: none
        QImage shown;    // the frame's pixels fitted to the box asked (null when not asked)
        QSize size;      // the frame's own size
        QString error;   // why there is none
    };
    // The copy of the camera worker's newest picture when it is fresh (the
    // window thread: the frame-time tables live there), with its log lines.
    Grab grab(const TDoorControl &control);
    // The frame cut out of the grabbed picture and compressed; with `box`
    // valid, also its pixels fitted into `box` ready to be drawn (an empty
    // box: at its own size). Any thread; touches nothing of the workers.
    static Cut cut(const Grab &grab, QSize box = QSize(-1, -1));
    // The log lines of the cut and the result (the window thread).
    StopFrame logCut(const Grab &grab, const Cut &cut);
    // True when the camera has a slot with a running worker.
    bool hasWorker(qint32 camera) const;

    QList<CameraHealth::Change> silentNow() const { return m_health.silentNow(); }

    void WMHttpFrame(int frameTime, int worker);
    void WMVideoFrame(int frameTime, int worker);

    std::array<THttpThread *, MaxWorkers> HttpWorkers{};
    int HttpWorkerCount = 0;
    std::array<int, MaxWorkers> HttpFrameTime{};
    std::array<TInsideVideo *, MaxWorkers> VideoWorkers{};
    std::array<int, MaxWorkers> VideoFrameTime{};
    int VideoWorkerCount = 0;
    TDataIV *DataIV;

Q_SIGNALS:
    // A camera went silent or came back: the panels' marks change.
    void marksChanged();

private:
    void pictureCame(int kind, int worker);
    void checkCameras();

    RuntimeState &m_state;
    TDMTalmo &m_dm;
    CameraHealth m_health;
    QTimer *m_check;
};
