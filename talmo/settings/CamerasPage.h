#pragma once

#include "Doors.h"
#include "GridPage.h"
#include "RowGrid.h"

#include <functional>

class QAction;
class QLabel;
class QPushButton;
class QTableView;
class QToolBar;
class TDMTalmo;
struct RuntimeState;

// The page " IP-камеры " of the settings dialog: the site's IP cameras
// (qCameras), edited in the grid row by row.
class CamerasPage : public GridPage
{
    Q_OBJECT

public:
    enum Column { NAME, IP_ADDR, SnapShotFile, C_USER, C_PSW, PRESSURE, ColumnCount };

    CamerasPage(RuntimeState &state, TDMTalmo &dm, QWidget *parent = nullptr);

    QAction *navInsert, *navDelete;
    QPushButton *bStop;
    QLabel *LCamera;
    QTableView *DBGridEh1;

    // The test frame (a mask dialog showing only the picture). Without one
    // the button does nothing.
    std::function<void(const Doors::MaskRequest &)> testFrameDialog;
    // Run when this workstation's doors were changed by a deletion.
    std::function<void()> doorsChanged;

    bool isOpen() const { return m_open; }
    void open();
    void TSCameraEnter();
    void qCamerasAfterScroll();
    void navInsertClick();
    // The navigator's delete with qCamerasBeforeDelete: false when cancelled.
    bool deleteClick();
    void bStopClick();
    QString rowFault() const override;

    const Doors::CameraRow &row(int i) const { return m_model->shown(i); }

private:
    void load(std::optional<int> keepCode);
    void postRow() override;
    void rowShown() override { qCamerasAfterScroll(); }

    RuntimeState &m_state;
    TDMTalmo &m_dm;
    RowGridModel<Doors::CameraRow> *m_model;
    bool m_open = false;
};
