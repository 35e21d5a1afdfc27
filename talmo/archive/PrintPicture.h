#pragma once

#include <QByteArray>
#include <QSize>

// A report's copy of a picture at print size: a sheet shows a camera's frame
// a few centimetres wide, and a spreadsheet that has to decode thousands of
// full frames to show them that small opens slowly and needs gigabytes.
namespace PrintPicture {

// The JPEG to store for a picture shown at `shown` pixels (96 per inch):
// about twice that size, the aspect kept, never enlarged. A picture no
// larger than that already is kept byte for byte. Empty when the picture
// cannot be decoded (or is larger than any reader would decode).
struct Picture
{
    QByteArray jpeg;
    QSize size; // of the stored picture
};
Picture forPrint(const QByteArray &jpeg, QSize shown);

// A JPEG's size from its header; invalid when there is none or the picture
// is larger than any reader would decode.
QSize jpegSize(const QByteArray &jpeg);

// The size stored for a picture of `picture` pixels shown at `shown`.
QSize printSize(QSize picture, QSize shown);

// The quality of the pictures made smaller.
constexpr int Quality = 85;

} // namespace PrintPicture
