#include "PanelLayout.h"

#include <algorithm>

namespace PanelLayout {

Grid grid(int panels, int nLines, int clientWidth, int clientHeight, int toolbarHeight, bool toolbarVisible)
{
    Grid g;
    if (panels <= 0)
        return g;
    g.columns = panels;
    if (nLines > 1)
        g.columns = panels / nLines + (panels % nLines ? 1 : 0);
    g.width = clientWidth / g.columns + (clientWidth % g.columns ? 1 : 0);
    g.height = clientHeight - (toolbarVisible ? toolbarHeight : 0);
    if (nLines > 1)
        g.height /= nLines;
    int top = toolbarVisible ? toolbarHeight : 0;
    int left = 0;
    for (int i = 0; i < panels; ++i) {
        if (i > 0 && i % g.columns == 0) {
            top += g.height;
            left = 0;
        }
        g.cells.append(QRect(left, top, g.width, g.height));
        left += g.width;
    }
    return g;
}

QString caption(const QString &dName, int dir)
{
    switch (dir) {
    case 0:
        return u' ' + dName + QStringLiteral(" (вход и выход) ");
    case 1:
        return u' ' + dName + QStringLiteral(" (вход) ");
    default:
        return u' ' + dName + QStringLiteral(" (выход) ");
    }
}

QString PanelSpec::caption() const
{
    return PanelLayout::caption(dName, dir);
}

namespace {

TDoorControl control(const DoorRow &r, int panelIndex, bool entrance)
{
    TDoorControl c;
    c.SNSN = r.snsn;
    c.DoorN = r.doorN;
    c.PanelIndex = panelIndex;
    c.Dir = entrance ? 1 : 2;
    const qint32 cam = entrance ? r.inpCam : r.outCam;
    if (cam > 0) {
        c.Camera = cam;
        c.Delay = qint16(std::clamp(entrance ? r.inpDelay : r.outDelay, 0, int(TDoorControl::MaxDelay)));
        c.X1 = entrance ? r.inpX1 : r.outX1;
        c.Y1 = entrance ? r.inpY1 : r.outY1;
        c.X2 = entrance ? r.inpX2 : r.outX2;
        c.Y2 = entrance ? r.inpY2 : r.outY2;
    }
    return c;
}

} // namespace

Plan plan(const QList<DoorRow> &rows)
{
    Plan p;
    int k = 0;
    for (const DoorRow &r : rows) {
        const int needed = (r.dir == 0 || r.dir == 3) ? 2 : 1;
        if (p.controlCount + needed > RuntimeState::MaxDoorControls) {
            p.skippedDoors.append(r.opis);
            continue;
        }
        PanelSpec panel;
        panel.npp = k + 1;
        panel.doorN = r.doorN;
        panel.snsn = r.snsn;
        panel.objN = r.objN;
        panel.dName = r.opis;
        panel.oName = r.objName;
        panel.buttons = r.buttons;
        panel.dir = r.dir == 3 ? 1 : r.dir;
        if (r.dir == 2) {
            p.controls[p.controlCount++] = control(r, k, false);
            panel.kVideo += r.outCam > 0;
        } else {
            p.controls[p.controlCount++] = control(r, k, true);
            panel.kVideo += r.inpCam > 0;
            if (r.dir == 0) {
                p.controls[p.controlCount++] = control(r, k, false);
                panel.kVideo += r.outCam > 0;
            }
        }
        p.panels.append(panel);
        if (r.dir == 3) {
            PanelSpec exit = panel;
            exit.npp = k + 2;
            exit.dir = 2;
            exit.kVideo = r.outCam > 0 ? 1 : 0;
            p.controls[p.controlCount++] = control(r, k + 1, false);
            p.panels.append(exit);
            k += 2;
        } else {
            k += 1;
        }
    }
    return p;
}

int findDoorControl(const std::array<TDoorControl, RuntimeState::MaxDoorControls> &controls, int count,
                    qint32 door, int category, bool acsVersionFlag)
{
    for (int i = 0; i < count && i < RuntimeState::MaxDoorControls; ++i) {
        const TDoorControl &c = controls[i];
        if ((acsVersionFlag ? c.DoorN : c.SNSN) == door && c.Dir == category)
            return i;
    }
    return -1;
}

QString textSample()
{
    return QStringLiteral("ДлиннаяФамилия Нурмухаммат Нурмухамматович");
}

QString titleSample(const QString &doorName)
{
    return QStringLiteral("  ") + doorName + QStringLiteral(" (вход и выход)  00:00  ");
}

namespace {

void shrinkToFit(FontChoice &f, const QString &text, int width, const Measure &measure)
{
    while (measure(text, f.size, f.bold).width() > width && f.size > 7)
        --f.size;
    if (measure(text, f.size, f.bold).width() > width)
        f.bold = false;
}

} // namespace

Fonts fitFonts(const QStringList &doorNames, int panelWidth, int panelHeight, const Measure &measure)
{
    Fonts f;
    for (const QString &name : doorNames)
        shrinkToFit(f.title, titleSample(name), panelWidth, measure);
    shrinkToFit(f.text, textSample(), panelWidth, measure);
    if (f.title.size < f.text.size)
        f.text.size = f.title.size;
    for (;;) {
        f.persDataHeight = 4 * measure(textSample(), f.text.size, f.text.bold).height() + 22;
        if (f.persDataHeight <= panelHeight / 4 || f.text.size <= 7)
            break;
        --f.text.size;
    }
    f.lineHeight = measure(textSample(), f.text.size, f.text.bold).height();
    return f;
}

} // namespace PanelLayout
