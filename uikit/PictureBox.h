#pragma once

#include <QPixmap>
#include <QPoint>
#include <QWidget>

class QLabel;

// A picture shown centred and stretched to its box, keeping its proportions:
// the photo and the stop frame of the door panel and of the archive viewer.
// A pane painted by its host (the door panel draws it with the rest of the
// panel) paints nothing itself; otherwise it paints itself.
class PictureBox : public QWidget
{
    Q_OBJECT

public:
    explicit PictureBox(QWidget *parent = nullptr);
    // `source` is the size of the picture it was made from, when it was
    // decoded smaller to fit the box (empty: the picture's own).
    void setPicture(const QPixmap &picture, QSize source = {});
    void clearPicture();
    const QPixmap &picture() const { return m_picture; }
    QSize sourceSize() const { return m_source; }
    void setMargin(int margin) { m_margin = margin; }
    // A picture smaller than the box keeps its size instead of growing.
    void setShrinkOnly(bool on) { m_shrinkOnly = on; }
    // Left to its host's paintAt calls instead of painting itself.
    void setHostPainted(bool on) { m_hostPainted = on; }
    // The room a picture gets, its margin left out.
    QSize box() const;
    // The size a picture of `size` is shown at.
    QSize shownSize(QSize size) const;
    // Draws the picture where the box lies on `p`'s device.
    void paintAt(QPainter &p, const QRect &where);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QPixmap m_picture;
    QPixmap m_scaled;
    QSize m_source;
    int m_margin = 0;
    bool m_shrinkOnly = false;
    bool m_hostPainted = false;
};

// The yellow tag in a picture pane's top left corner that says what the
// picture is (" Фото", " Стоп-кадр").
namespace PictureTag {

inline constexpr QPoint corner{2, 2};

// Plain black text in small Tahoma on yellow.
void style(QLabel *tag);

} // namespace PictureTag
