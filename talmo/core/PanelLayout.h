#pragma once

#include "RuntimeState.h"

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

// The arithmetic of the door panels' layout and of the door controls that
// route events to them; no widget needed.
namespace PanelLayout {

struct Grid
{
    int columns = 0;
    int width = 0;
    int height = 0;
    QList<QRect> cells; // in panel order
};

// Columns: n, or n div nLines rounded up when nLines > 1; width: client width
// div columns rounded up; height: client height less the toolbar when shown,
// div nLines when nLines > 1. Rows are filled left to right from the top
// (below the toolbar when shown).
Grid grid(int panels, int nLines, int clientWidth, int clientHeight, int toolbarHeight, bool toolbarVisible);

// One row of qADoors, as far as the panels and door controls need it.
struct DoorRow
{
    qint32 doorN = 0;
    qint32 snsn = 0;
    qint32 objN = 0;
    QString opis;
    QString objName;
    bool buttons = false; // CBtn = "1"
    int dir = 0;          // 0 both in one panel, 1 entrance, 2 exit, 3 both in two panels
    qint32 inpCam = 0, inpDelay = 0, inpX1 = 0, inpY1 = 0, inpX2 = 0, inpY2 = 0;
    qint32 outCam = 0, outDelay = 0, outX1 = 0, outY1 = 0, outX2 = 0, outY2 = 0;
};

// A door panel to build.
struct PanelSpec
{
    int npp = 0;
    qint32 doorN = 0;
    qint32 snsn = 0;
    qint32 objN = 0;
    QString dName;
    QString oName;
    bool buttons = false;
    int dir = 0; // 0, 1 or 2
    int kVideo = 0;
    QString caption() const;
};

// A panel's caption for a door name and direction (0 both, 1 entrance,
// 2 exit): " name (вход и выход) ", " name (вход) " or " name (выход) ".
QString caption(const QString &dName, int dir);

struct Plan
{
    QList<PanelSpec> panels;
    std::array<TDoorControl, RuntimeState::MaxDoorControls> controls{};
    int controlCount = 0;
    // Doors left out because their controls did not fit in the table.
    QStringList skippedDoors;
};

// Panels and door controls for the rows in NPP order. A door whose controls
// do not all fit in the MaxDoorControls records gets neither controls nor panels.
Plan plan(const QList<DoorRow> &rows);

// The record for a door number and category (1 entrance, 2 exit): the door
// number is DoorN when the ACS version flag is set, else SNSN. -1 when none.
int findDoorControl(const std::array<TDoorControl, RuntimeState::MaxDoorControls> &controls, int count,
                    qint32 door, int category, bool acsVersionFlag);

// A font size and whether it is bold.
struct FontChoice
{
    int size = 26;
    bool bold = true;
};

struct Fonts
{
    FontChoice title;
    FontChoice text;
    int persDataHeight = 0; // four text lines and their spacing
    int lineHeight = 0;     // one line of the text font
};

// Width of a text and the height of one line in the panels' font family at
// a size and weight.
using Measure = std::function<QSize(const QString &text, int pointSize, bool bold)>;

// The sample the text font must fit: a long surname, first name and patronymic.
QString textSample();
// The title a door's name must fit in: its longest form with a time.
QString titleSample(const QString &doorName);

// Title and text fonts for panels of the given size, shrunk from 26 points
// bold down to 7 points and then regular until the widest door title and
// the sample name fit the width, the text font no larger than the title
// font, and four text lines within a quarter of the panel's height.
Fonts fitFonts(const QStringList &doorNames, int panelWidth, int panelHeight, const Measure &measure);

} // namespace PanelLayout
