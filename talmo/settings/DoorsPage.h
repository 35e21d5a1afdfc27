#pragma once

#include "Doors.h"
#include "GridPage.h"
#include "RowGrid.h"

#include <functional>
#include <optional>

class QAction;
class QTableView;
class QToolBar;
class QToolButton;
class TDMTalmo;
struct RuntimeState;

// The page " Проходы " of the settings dialog: this workstation's doors
// (qADoors), edited in the grid row by row; a changed row is posted when the
// operator leaves it or presses post.
class DoorsPage : public GridPage
{
    Q_OBJECT

public:
    enum Column { NPP, OPIS, Dir, CBtn, InpCam, InM, InpDelay, OutCam, OutM, OutDelay, ColumnCount };

    DoorsPage(RuntimeState &state, TDMTalmo &dm, QWidget *parent = nullptr);

    QToolButton *sbAddDoor, *sbDelADoor;
    QToolBar *DBNavigator3;
    QTableView *DBGridDoors;

    // The mask dialog: the chosen mask, or nothing when it was not saved.
    // Without one the mask buttons do nothing.
    std::function<std::optional<Doors::Mask>(const Doors::MaskRequest &)> maskDialog;
    // The video server's login as the integrated video page shows it.
    std::function<QPair<QString, QString>()> videoLogin;

    // qADoors.
    bool isOpen() const { return m_open; }
    void open();
    // The rows as the table has them; `quiet` leaves a database error unshown
    // (a failed save has shown its own), and the rows then stay as shown.
    void reopen(bool quiet = false);
    void TSDoorsEnter();
    void UpdateLookupCam();
    // FormClose: qAllCam closed.
    void closeLookup();
    bool lookupOpen() const { return m_allCamOpen; }
    const QList<Doors::LookupEntry> &lookup() const { return m_lookup; }

    void sbAddDoorClick();
    void sbDelADoorClick();
    void DBGridDoorsColumns5EditButtonClick() { maskButton(true); }
    void DBGridDoorsColumns8EditButtonClick() { maskButton(false); }
    void StopParams(bool FIn, const Doors::CameraRow &camera);

    QString rowFault() const override;

    // The row as the grid shows it (with its edits).
    const Doors::DoorRow &row(int i) const { return m_model->shown(i); }

private:
    void maskButton(bool fIn);
    void load(std::optional<int> keepN, bool last = false, bool quiet = false);
    void makeButtons();
    int point() const;
    void postRow() override;

    RuntimeState &m_state;
    TDMTalmo &m_dm;
    RowGridModel<Doors::DoorRow> *m_model;
    bool m_open = false;
    bool m_allCamOpen = false;
    QList<Doors::CameraRow> m_allCam;
    QList<Doors::LookupEntry> m_lookup;
};
