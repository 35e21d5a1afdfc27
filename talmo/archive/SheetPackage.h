#pragma once

#include <QSaveFile>
#include <QString>
#include <QTemporaryFile>
#include <QXmlStreamWriter>

#include <functional>

struct archive;

// What the two spreadsheet reports share of their files: a zip package
// written entry after entry (libarchive), and the parts of it that are
// written while the rows come and put into the package at the end.
namespace SheetPackage {

// How far the package's end has come: bytes copied of all there are.
using Progress = std::function<void(qint64 done, qint64 total)>;

// The package, into a file that replaces an older one only when the whole
// package is written.
class Package
{
public:
    explicit Package(const QString &file);
    ~Package();
    Package(const Package &) = delete;
    Package &operator=(const Package &) = delete;

    bool open();

    // An entry whose data follow through data(); a size of -1 when it is not
    // known before (deflated entries only). Stored entries are not
    // compressed: a mimetype must not be, and JPEGs gain nothing from it.
    bool begin(const QString &name, qint64 size, bool stored);
    bool data(const char *bytes, qint64 size);
    bool data(const QByteArray &bytes) { return data(bytes.constData(), bytes.size()); }
    bool end();

    bool add(const QString &name, const QByteArray &bytes, bool stored = false);

    bool commit();
    QString error() const { return m_error; }
    bool fail(const QString &text);

private:
    static long writeBlock(struct archive *, void *self, const void *buffer, size_t size);
    bool archiveFailed();

    QSaveFile m_out;
    struct archive *m_archive = nullptr;
    QString m_error;
    QString m_writeError;
};

// A part written while the rows come: XML into a temporary file, copied
// into the package at the end. Elements are named with their prefixes; the
// namespaces are declared by the document's head, written by the caller.
class Spool
{
public:
    bool open();
    QXmlStreamWriter &xml() { return m_xml; }
    // Ends an open start tag, so that the file holds whole elements.
    void flush() { m_xml.writeCharacters(QString()); }
    // Bytes written as they are, beside the XML writer's.
    bool write(const QByteArray &bytes)
    {
        m_failed = m_failed || m_file.write(bytes) != bytes.size();
        return !m_failed;
    }
    qint64 size() const { return m_file.size(); }
    QString error() const;

    // Copies the file into the package's current entry, telling `done`
    // bytes more to the progress as it goes.
    bool copyInto(Package &package, const std::function<void(qint64 done)> &copied);

private:
    QTemporaryFile m_file;
    QXmlStreamWriter m_xml;
    bool m_failed = false;
};

// The progress of a package's end over parts of known sizes: the total
// first, then each part's bytes as they are copied.
class EndProgress
{
public:
    EndProgress(qint64 total, Progress progress);
    void add(qint64 bytes);
    void finish();

private:
    qint64 m_total;
    qint64 m_done = 0;
    int m_shown = -1; // per mille last told
    Progress m_progress;
};

} // namespace SheetPackage
