#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The update archive (ZIP, RAR5 or non-solid RAR4, whatever its name) tested
// and unpacked into the program folder without leaving it: entries with "..",
// absolute paths, links, file copies and devices are refused, and so are the
// site's own files (Talmo.INI, TalmoSecrets.INI, LOG/); the unpacked size is
// bounded, and nothing is written before every entry has been read whole and
// every place it goes to has been looked at. Each file is written beside its
// place first; only when all are written are they renamed into place, and a
// rename that fails puts back the files replaced before it, so an update
// leaves every program file all old or all new.
namespace UpdateArchive {

enum class Result {
    Unpacked,
    CannotOpen, // the file cannot be read at all
    Damaged,    // not an archive of the accepted kinds, or an entry fails to read
    Refused,    // an entry would leave the folder, is no plain file or folder, or is a site's file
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

// test(), then every place under `targetFolder` is looked at (without
// following links), every file is written beside its place and renamed into
// place. Folders are made as needed. Files replaced keep their mode less the
// set-id bits; new ones get 0755 when the entry is executable (or is a
// program by its first bytes: archives made on Windows carry no modes), else 0644.
// `placing` (may be empty) is told each file as it is about to be put in place.
using Placing = std::function<void(const QString &relativePath)>;
Outcome extract(const QString &archivePath, const QString &targetFolder, const Limits &limits,
                const Placing &placing = {});

// The checked relative path of an entry name, or an empty string when the
// name is absolute, climbs with "..", or is empty.
QString safeRelativePath(const QString &entryName);

// True for what belongs to the site, not to the programs: Talmo.INI,
// TalmoSecrets.INI, LOG/ with all under it (the work log, the event
// journal) and the pointer to the site folder (talmo-site), letter case aside.
bool isSiteFile(const QString &relativePath);

// Removes the hidden files an update run leaves only when it is killed
// midway (".renew-*" anywhere under the folder, ".fetch-*" in it), without
// following links; how many went.
int removeLeftovers(const QString &targetFolder);

} // namespace UpdateArchive
