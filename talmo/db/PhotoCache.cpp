#include "PhotoCache.h"

#include <QBuffer>
#include <QImageReader>

namespace {

PhotoCache::Photo decodeNow(const QByteArray &bytes, QSize box)
{
    PhotoCache::Photo out;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    if (!full.isValid())
        return out;
    // A scaled decode needs less memory than the picture: the limit of the
    // full decode still decides which pictures are photos at all.
    const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (limit > 0 && qint64(full.width()) * full.height() * 4 > limit)
        return out;
    if (!box.isEmpty()) {
        const QSize shown = full.scaled(box, Qt::KeepAspectRatio);
        if (!shown.isEmpty() && shown != full)
            reader.setScaledSize(shown);
    }
    out.image = reader.read();
    if (!out.image.isNull())
        out.fullSize = full;
    return out;
}

} // namespace

PhotoCache::Photo PhotoCache::decode(const QByteArray &bytes, QSize box)
{
    if (bytes.isEmpty())
        return {};
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->box == box && it->bytes == bytes) {
            ++m_hits;
            Photo found = it->photo;
            std::rotate(m_entries.begin(), it, it + 1);
            return found;
        }
    }
    Photo photo = decodeNow(bytes, box);
    if (m_capacity > 0) {
        if (int(m_entries.size()) >= m_capacity)
            m_entries.pop_back();
        m_entries.insert(m_entries.begin(), Entry{bytes, box, photo});
    }
    return photo;
}
