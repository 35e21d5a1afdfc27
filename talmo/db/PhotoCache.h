#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <vector>

// Holders' photos decoded at the size a panel shows them, the last few kept:
// the same holders pass again and again, and a full decode and scale of each
// photo is most of a pass event's own work. An entry is found by the photo's
// bytes themselves (and the size asked), so a photo changed in the database
// is decoded anew, never shown stale.
class PhotoCache
{
public:
    explicit PhotoCache(int capacity = 16)
        : m_capacity(capacity)
    {
    }

    struct Photo
    {
        QImage image;    // null: the bytes are no picture a panel can show
        QSize fullSize;  // the picture's own size
    };

    // The photo fitted into `box` keeping its proportions (an empty box: its
    // own size). A picture the reader would refuse at its own size (too
    // large, no picture) is refused here too, whatever the box.
    Photo decode(const QByteArray &bytes, QSize box);

    int hits() const { return m_hits; }
    int size() const { return int(m_entries.size()); }
    void clear() { m_entries.clear(); }

private:
    struct Entry
    {
        QByteArray bytes;
        QSize box;
        Photo photo;
    };
    std::vector<Entry> m_entries; // the most recent first
    int m_capacity;
    int m_hits = 0;
};
