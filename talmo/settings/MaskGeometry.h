#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QImage;

// A door's stop-frame mask: a rectangle of the camera picture in its pixels.
struct CropMask
{
    int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;

    // All four 0: no mask, the stop frame is the whole picture.
    bool isNull() const { return X1 == 0 && Y1 == 0 && X2 == 0 && Y2 == 0; }
    // Any value above 0: the mask dialogs show it on opening and on undo.
    bool anyAboveZero() const { return X1 > 0 || Y1 > 0 || X2 > 0 || Y2 > 0; }
    friend bool operator==(const CropMask &, const CropMask &) = default;
};

// The arithmetic of the mask dialogs without a window: the picture's scale in
// the room the window offers, view against picture coordinates, the rectangle
// being dragged, and the working mask that "Сохранить" stores.
namespace MaskGeometry {

// Growth below this many pixels per side is taken by the window itself;
// a larger picture is scaled down instead.
constexpr int MaxGrowth = 100;

// How a picture is shown in a room of the view (WScr × HScr).
struct Fit
{
    int kScale = 1; // the picture is shown at 1:kScale
    QSize view;     // the shown size: the picture's sides divided by kScale
    QSize room;     // the room after the window grew
};

// The picture is shown whole at 1:1 when it fits; a picture up to 99 pixels
// larger in each direction makes the window grow instead (the width first);
// otherwise the scale divisor goes up until the picture fits. An empty
// picture or room gives 1:1 and the room as it is.
Fit fitPicture(const QSize &picture, const QSize &room);

// The two corners ordered: `a` the top left, `b` the bottom right.
void makeRect(QPoint &a, QPoint &b);

// A drag position kept on the shown picture: a drag past its right or bottom
// edge ends at that edge, past the left or top edge at 0.
QPoint clampToView(const QPoint &p, const QSize &view);

// The rectangle kept by a mask in picture pixels (x1..x2-1, y1..y2-1), its
// corners in either order; a null rectangle for no mask.
QRect keptRect(const CropMask &mask);

// Tints every pixel outside `kept` blue (blue component 255, the others as
// they are): the rows above and below it, and the columns left and right of
// it between those rows. A null `kept` leaves the picture untouched.
void tint(QImage &picture, const QRect &kept);

// The working mask of a dialog: what "Сохранить" stores, in the coordinates
// it was given in.
class WorkingMask
{
public:
    explicit WorkingMask(const CropMask &stored = {});

    void setScale(int kScale);
    int scale() const { return m_kScale; }
    const CropMask &stored() const { return m_stored; }

    // "Установить маску": corners in view coordinates (ordered by the caller).
    void setFromView(const QPoint &topLeft, const QPoint &bottomRight);
    // A mask in picture pixels, kept as given.
    void setPicture(const CropMask &mask);
    // "Снять маску": no mask.
    void remove();
    // "Отменить изменения маски" and the opening: the stored mask becomes
    // the working one again, in picture pixels, unchanged.
    void restoreStored();

    // The working mask as given (tX1, tY1, tX2, tY2) and whether it is in
    // view coordinates.
    const CropMask &working() const { return m_working; }
    bool inView() const { return m_inView; }

    // The corners the tint is drawn from, in picture pixels.
    CropMask drawn() const;
    // What "Сохранить" stores: a mask set on the view times the scale, a
    // stored one unchanged.
    CropMask saved() const { return drawn(); }

private:
    CropMask m_stored;
    CropMask m_working;
    bool m_inView = false;
    int m_kScale = 1;
};

} // namespace MaskGeometry
