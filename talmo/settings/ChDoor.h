#pragma once

#include "Doors.h"

#include <QDialog>

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QTableWidget;
class TDMTalmo;

// FChDoor: the ACS's passages of one kind, several of which are chosen to be
// controlled here. DN holds the choice when it closes with OK.
class TFChDoor : public QDialog
{
    Q_OBJECT

public:
    TFChDoor(TDMTalmo &dm, QWidget *parent = nullptr);

    QGroupBox *RGrTDoorBox;
    QButtonGroup *RGrTDoor;
    QTableWidget *DBGridD;
    QPushButton *BBCheck, *BBStop;
    QString DN;

    void FormCreate();
    void RGrTDoorClick();
    void BBCheckClick();
    const QList<Doors::ChooserRow> &rows() const { return m_rows; }

private:
    TDMTalmo &m_dm;
    QList<Doors::ChooserRow> m_rows;
};
