#pragma once

#include <QString>

// Where the programs keep what they write: Talmo.INI, the work log LOG/ with
// the event journal, temporary pictures, relative report folders and a
// relative SQLite database. That is the program folder, unless the program
// folder holds a file "talmo-site" whose first line names another folder
// (a relative name is taken against the program folder). The package ships
// one naming /var/lib/talmo, so that the program folder stays read-only; the
// file lies among the programs, so whoever cannot replace the programs cannot
// move the site either. The programs themselves, help/ and TalmoSecrets.INI
// stay in the program folder.
namespace SiteFolder {

QString pointerFileName();

// The site folder of `programFolder`, absolute and ending with '/'.
QString of(const QString &programFolder);

// What the program creates from now on is readable and writable by its group
// (umask 0007): the guards take turns on one computer, each under an account
// of its own, and the next one's programs must open the same log, journal and
// Talmo.INI. Others get nothing. Called first thing by each program.
void shareWithGroup();

// Creates `path` empty with mode 0660 unless something is there already.
// For SQLite files, which the library creates 0644 whatever the umask allows
// (their -wal and -shm files take the mode of the database); an empty file
// is an empty database. False when it is missing afterwards.
bool createShared(const QString &path);

} // namespace SiteFolder
