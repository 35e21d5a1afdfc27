#pragma once

#include <QByteArray>
#include <QFuture>
#include <QSize>
#include <QThreadPool>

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

// Pictures made print size on worker threads while a report goes on reading
// rows: decoding and shrinking a camera frame costs a few milliseconds, many
// times what the rest of its row does. The writer still takes the results in
// its own order, so the file is the same as if it had made them one by one.
class Shrinker
{
public:
    Shrinker();
    ~Shrinker(); // waits for the pictures in flight

    QFuture<Picture> start(QByteArray jpeg, QSize shown);
    // How many rows a writer keeps read ahead so that no thread idles.
    int rowsAhead() const;

private:
    QThreadPool m_pool;
};

} // namespace PrintPicture
