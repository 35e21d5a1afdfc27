#pragma once

// Update archives made in the test: ZIP through libarchive's writer, and
// RAR4 and RAR5 archives of stored (uncompressed) entries written by hand,
// headers and checksums included.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

namespace ArchiveMaker {

struct Entry
{
    // Copy and Hardlink: RAR5 redirection records naming `linkTarget`.
    enum Kind { File, Dir, Symlink, Copy, Hardlink };
    Entry(const QString &name, const QByteArray &data, Kind kind = File, const QString &linkTarget = {},
          int perm = 0644)
        : name(name)
        , data(data)
        , kind(kind)
        , linkTarget(linkTarget)
        , perm(perm)
    {
    }
    QString name;
    QByteArray data;
    Kind kind = File;
    QString linkTarget;
    int perm = 0644;
};

inline QList<Entry> goodSet()
{
    return {{QStringLiteral("Talmo"), QByteArray("#!/bin/sh\necho new\n"), Entry::File, {}, 0755},
            {QStringLiteral("help/index.html"), QByteArray("<html>new help</html>"), Entry::File, {}, 0644},
            {QStringLiteral("Talmo.txt"), QByteArray(100000, 'n'), Entry::File, {}, 0644}};
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray zip(const QList<Entry> &entries)
{
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    // Large enough for every set the tests make.
    QByteArray out(64 * 1024 * 1024, '\0');
    size_t used = 0;
    archive_write_open_memory(a, out.data(), size_t(out.size()), &used);
    for (const Entry &e : entries) {
        archive_entry *ae = archive_entry_new();
        archive_entry_set_pathname(ae, e.name.toUtf8().constData());
        switch (e.kind) {
        case Entry::File:
            archive_entry_set_filetype(ae, AE_IFREG);
            archive_entry_set_size(ae, e.data.size());
            break;
        case Entry::Dir:
            archive_entry_set_filetype(ae, AE_IFDIR);
            break;
        case Entry::Symlink:
            archive_entry_set_filetype(ae, AE_IFLNK);
            archive_entry_set_symlink(ae, e.linkTarget.toUtf8().constData());
            break;
        case Entry::Copy:
        case Entry::Hardlink:
            archive_entry_set_filetype(ae, AE_IFREG);
            archive_entry_set_hardlink(ae, e.linkTarget.toUtf8().constData());
            break;
        }
        archive_entry_set_perm(ae, mode_t(e.perm));
        archive_write_header(a, ae);
        if (e.kind == Entry::File && !e.data.isEmpty())
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(ae);
    }
    archive_write_close(a);
    archive_write_free(a);
    out.resize(qsizetype(used));
    return out;
}

namespace detail {

// CRC32 as ZIP and RAR use it (reflected, polynomial 0xEDB88320).
inline quint32 crc(const QByteArray &bytes)
{
    quint32 c = 0xffffffffu;
    for (char ch : bytes) {
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline void le(QByteArray &b, quint64 v, int n)
{
    for (int i = 0; i < n; ++i)
        b.append(char((v >> (8 * i)) & 0xff));
}

inline void vint(QByteArray &b, quint64 v)
{
    do {
        quint8 byte = v & 0x7f;
        v >>= 7;
        if (v)
            byte |= 0x80;
        b.append(char(byte));
    } while (v);
}

// A RAR4 block: CRC16 (low half of the CRC32 of the rest), then the rest.
inline QByteArray rar4Block(const QByteArray &rest)
{
    QByteArray b;
    le(b, detail::crc(rest) & 0xffff, 2);
    return b + rest;
}

// A RAR5 header: CRC32 of size and body, the size as vint, the body.
inline QByteArray rar5Header(const QByteArray &body)
{
    QByteArray sized;
    vint(sized, quint64(body.size()));
    sized += body;
    QByteArray b;
    le(b, detail::crc(sized), 4);
    return b + sized;
}

} // namespace detail

// RAR 2.9/4 format, entries stored, names from a Windows host ("\" between folders).
inline QByteArray rar4Stored(const QList<Entry> &entries)
{
    using namespace detail;
    QByteArray out("Rar!\x1a\x07\x00", 7);
    QByteArray main;
    main.append(char(0x73));
    le(main, 0, 2);  // flags
    le(main, 13, 2); // header size
    le(main, 0, 2);
    le(main, 0, 4);
    out += rar4Block(main);
    for (const Entry &e : entries) {
        QByteArray name = e.name.toLatin1();
        name.replace('/', '\\');
        QByteArray h;
        h.append(char(0x74));
        le(h, 0x8000 | (e.kind == Entry::Dir ? 0x00e0 : 0), 2);
        le(h, quint64(32 + name.size()), 2);
        le(h, quint64(e.data.size()), 4); // packed
        le(h, quint64(e.data.size()), 4); // unpacked
        h.append(char(2));                // Windows
        le(h, crc(e.data), 4);
        le(h, 0x5a8e0000, 4); // 2025-04-14 00:00
        h.append(char(20));
        h.append(char(0x30)); // stored
        le(h, quint64(name.size()), 2);
        le(h, e.kind == Entry::Dir ? 0x10 : 0x20, 4);
        h += name;
        out += rar4Block(h) + e.data;
    }
    QByteArray end;
    end.append(char(0x7b));
    le(end, 0x4000, 2);
    le(end, 7, 2);
    out += rar4Block(end);
    return out;
}

// RAR5, entries stored, from a Unix host.
inline QByteArray rar5Stored(const QList<Entry> &entries)
{
    using namespace detail;
    QByteArray out("Rar!\x1a\x07\x01\x00", 8);
    QByteArray main;
    vint(main, 1); // main archive header
    vint(main, 0); // header flags
    vint(main, 0); // archive flags
    out += rar5Header(main);
    for (const Entry &e : entries) {
        const QByteArray name = e.name.toUtf8();
        if (e.kind == Entry::Copy || e.kind == Entry::Hardlink) {
            const QByteArray target = e.linkTarget.toUtf8();
            QByteArray record;
            vint(record, 5);                             // redirection
            vint(record, e.kind == Entry::Copy ? 5 : 4); // file copy, hard link
            vint(record, 0);                             // flags
            vint(record, quint64(target.size()));
            record += target;
            QByteArray extra;
            vint(extra, quint64(record.size()));
            extra += record;
            QByteArray h;
            vint(h, 2);      // file header
            vint(h, 0x0003); // header flags: extra area, an empty data area
            vint(h, quint64(extra.size()));
            vint(h, 0);
            vint(h, 0); // file flags
            vint(h, quint64(e.data.size()));
            vint(h, quint64(0100000 | e.perm));
            vint(h, 0); // stored
            vint(h, 1); // Unix
            vint(h, quint64(name.size()));
            h += name + extra;
            out += rar5Header(h);
            continue;
        }
        const bool dir = e.kind == Entry::Dir;
        QByteArray h;
        vint(h, 2);                // file header
        vint(h, dir ? 0 : 0x0002); // header flags: data area follows
        if (!dir)
            vint(h, quint64(e.data.size()));
        vint(h, dir ? 0x0001 : 0x0004); // file flags: folder, or CRC32 present
        vint(h, quint64(e.data.size()));
        vint(h, quint64(dir ? (040000 | 0755) : (0100000 | e.perm)));
        if (!dir)
            le(h, crc(e.data), 4);
        vint(h, 0); // compression: version 0, stored
        vint(h, 1); // Unix
        vint(h, quint64(name.size()));
        h += name;
        out += rar5Header(h) + (dir ? QByteArray() : e.data);
    }
    QByteArray end;
    vint(end, 5);
    vint(end, 0);
    vint(end, 0);
    out += rar5Header(end);
    return out;
}

} // namespace ArchiveMaker
