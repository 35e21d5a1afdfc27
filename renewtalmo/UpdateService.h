#pragma once

#include "Renewal.h"

#include <QList>
#include <QString>

#include <sys/types.h>

// The root service's work (TalmoUpdateInstall): every request waiting in the
// spool (UpdateSpool.h) is taken, oldest first, one at a time, and answered.
// All a guard put in incoming/ is hostile: nothing there is opened through a
// link, only regular files with one link and a bounded size are read, and
// the archive and its signature are copied into work/ (root's alone) before
// anything is checked, so that nobody changes them between the check and
// the unpacking. The signature is checked again against the key file (root's
// own: Renewal::publicKey), the version against the installed programs, and
// the archive is tested and unpacked into the program folder by the rules of
// UpdateArchive. The answer goes to result/, written under a hidden name and
// renamed into place, so a link standing there is replaced, never followed.
namespace UpdateService {

struct Options
{
    QString spool;   // the spool folder
    QString target;  // the program folder the updates go to
    QString keyFile; // the update key
};

struct Served
{
    QString id;
    uid_t requester = 0; // who put the request there
    Renewal::Messages messages;
};

// Serves every request waiting, also those that arrive meanwhile. False,
// with `error` set, when the spool itself cannot be trusted (a folder of it
// is a link, another's, or open to others where it must not be) or another
// run holds it too long; then nothing is taken.
bool serve(const Options &options, QList<Served> *served, QString *error);

} // namespace UpdateService
