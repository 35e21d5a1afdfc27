#include "SheetPackage.h"

#include <archive.h>
#include <archive_entry.h>

#include <ctime>

namespace SheetPackage {

Package::Package(const QString &file)
    : m_out(file)
{
}

Package::~Package()
{
    if (m_archive)
        archive_write_free(m_archive);
}

bool Package::open()
{
    if (!m_out.open(QIODevice::WriteOnly))
        return fail(m_out.errorString() + u'\n' + m_out.fileName());
    m_archive = archive_write_new();
    if (!m_archive)
        return fail(QStringLiteral("archive_write_new"));
    if (archive_write_set_format_zip(m_archive) != ARCHIVE_OK
        || archive_write_set_bytes_per_block(m_archive, 0) != ARCHIVE_OK
        || archive_write_open2(m_archive, this, nullptr, &Package::writeBlock, nullptr, nullptr) != ARCHIVE_OK)
        return archiveFailed();
    return true;
}

bool Package::begin(const QString &name, qint64 size, bool stored)
{
    // The format's options can no longer change once written to; these
    // two can, entry by entry.
    const int method = stored ? archive_write_zip_set_compression_store(m_archive)
                              : archive_write_zip_set_compression_deflate(m_archive);
    if (method != ARCHIVE_OK)
        return archiveFailed();
    archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, name.toUtf8().constData());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    if (size >= 0)
        archive_entry_set_size(entry, size);
    archive_entry_set_mtime(entry, std::time(nullptr), 0);
    const int rc = archive_write_header(m_archive, entry);
    archive_entry_free(entry);
    return rc == ARCHIVE_OK || archiveFailed();
}

bool Package::data(const char *bytes, qint64 size)
{
    while (size > 0) {
        const la_ssize_t n = archive_write_data(m_archive, bytes, size_t(size));
        if (n <= 0)
            return archiveFailed();
        bytes += n;
        size -= n;
    }
    return true;
}

bool Package::end()
{
    return archive_write_finish_entry(m_archive) == ARCHIVE_OK || archiveFailed();
}

bool Package::add(const QString &name, const QByteArray &bytes, bool stored)
{
    return begin(name, bytes.size(), stored) && data(bytes) && end();
}

bool Package::commit()
{
    if (archive_write_close(m_archive) != ARCHIVE_OK)
        return archiveFailed();
    if (!m_out.commit())
        return fail(m_out.errorString());
    return true;
}

long Package::writeBlock(struct archive *, void *self, const void *buffer, size_t size)
{
    auto *p = static_cast<Package *>(self);
    const qint64 n = p->m_out.write(static_cast<const char *>(buffer), qint64(size));
    if (n != qint64(size)) {
        p->m_writeError = p->m_out.errorString();
        return -1;
    }
    return long(n);
}

bool Package::archiveFailed()
{
    if (!m_writeError.isEmpty())
        return fail(m_writeError);
    const char *text = m_archive ? archive_error_string(m_archive) : nullptr;
    return fail(text ? QString::fromUtf8(text) : QStringLiteral("zip"));
}

bool Package::fail(const QString &text)
{
    if (m_error.isEmpty())
        m_error = text;
    return false;
}

// --- Spool -------------------------------------------------------------------

bool Spool::open()
{
    if (!m_file.open())
        return false;
    m_xml.setDevice(&m_file);
    return true;
}

QString Spool::error() const
{
    if (!m_xml.hasError() && !m_failed)
        return {};
    return m_file.errorString().isEmpty() ? QStringLiteral("write error") : m_file.errorString();
}

bool Spool::copyInto(Package &package, const std::function<void(qint64)> &copied)
{
    flush();
    if (!error().isEmpty())
        return package.fail(error());
    if (!m_file.flush() || !m_file.seek(0))
        return package.fail(m_file.errorString());
    static constexpr qint64 Chunk = 256 * 1024;
    QByteArray buffer(Chunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = m_file.read(buffer.data(), Chunk);
        if (n < 0)
            return package.fail(m_file.errorString());
        if (n == 0)
            return true;
        if (!package.data(buffer.constData(), n))
            return false;
        if (copied)
            copied(n);
    }
}

// --- EndProgress -------------------------------------------------------------

EndProgress::EndProgress(qint64 total, Progress progress)
    : m_total(std::max<qint64>(1, total))
    , m_progress(std::move(progress))
{
    add(0);
}

void EndProgress::add(qint64 bytes)
{
    m_done = std::min(m_total, m_done + bytes);
    // Told when a per mille more is done: the window repaints for each.
    const int now = int(m_done * 1000 / m_total);
    if (m_progress && now != m_shown) {
        m_shown = now;
        m_progress(m_done, m_total);
    }
}

void EndProgress::finish()
{
    add(m_total - m_done);
}

} // namespace SheetPackage
