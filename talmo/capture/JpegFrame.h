#pragma once

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>

// Camera pictures as JPEG bytes: a cheap check of what a camera sent, and the
// stop frame cut out of a picture and compressed anew. Nothing here trusts
// its input: a broken picture gives an error, never a crash.
namespace JpegFrame {

// True when the bytes look like a whole JPEG picture: its header parses and
// the body ends with the end-of-image marker. Does not decode the picture.
// `size` receives its dimensions when given.
bool looksValid(const QByteArray &jpeg, QSize *size = nullptr);

// The rectangle of a door's mask from its two corners, in either order;
// a null rectangle when all four values are 0 (no mask).
QRect maskRect(int x1, int y1, int x2, int y2);

// The stop frame: the mask's rectangle of the picture (the whole picture for
// a null mask) compressed at `quality` (1..100; values outside are clamped).
// The result always has the mask's size; parts of the mask outside the
// picture are black. Only the picture's rows the mask needs are decoded.
// Empty on failure (not a JPEG, corrupt data, a mask that does not meet the
// picture), with the reason in `error` when given.
//
// `pixels`, when given, receives what was compressed: the stop frame's rows
// of 8-bit RGB, three bytes a pixel, no padding, `size` its width and
// height (empty on failure). Whoever shows the frame needs no decode of the
// JPEG just made.
struct Pixels
{
    QByteArray rgb;
    QSize size;
};
QByteArray stopFrame(const QByteArray &jpeg, const QRect &mask, int quality, QString *error = nullptr,
                     Pixels *pixels = nullptr);

} // namespace JpegFrame
