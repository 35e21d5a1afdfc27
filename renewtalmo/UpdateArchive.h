#pragma once

#include <QString>
#include <QStringList>

// The update archive (ZIP, RAR5 or non-solid RAR4, whatever its name) tested
// and unpacked into the program folder without leaving it: entries with "..",
// absolute paths, links and devices are refused, the unpacked size is
// bounded, and nothing is written before every entry has been read whole.
// Each file is written beside its place first; only when all are written are
// they renamed into place, so a failure leaves every program file as it was.
namespace UpdateArchive {

enum class Result {
    Unpacked,
    CannotOpen, // the file cannot be read at all
    Damaged,    // not an archive of the accepted kinds, or an entry fails to read
    Refused,    // an entry would leave the folder or is no plain file or folder
    TooLarge,   // it unpacks to more than the bound
    WriteFailed // a file could not be written or put in place; nothing was replaced
};

struct Limits
{
    qint64 maxTotalBytes = qint64(1024) * 1024 * 1024;
    int maxEntries = 100000;
};

struct Outcome
{
    Result result = Result::Damaged;
    QString entry;       // the entry concerned, when one is
    QString detail;      // the reader's or the system's words
    QStringList written; // relative paths of the files put in place
};

// Reads every entry's data and checks its name and kind; nothing is written.
Outcome test(const QString &archivePath, const Limits &limits);

// test(), then every file is written beside its place under `targetFolder`
// and renamed into place. Folders are made as needed.
Outcome extract(const QString &archivePath, const QString &targetFolder, const Limits &limits);

// The checked relative path of an entry name, or an empty string when the
// name is absolute, climbs with "..", or is empty.
QString safeRelativePath(const QString &entryName);

} // namespace UpdateArchive
