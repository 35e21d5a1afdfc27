#pragma once

#include "talmo/link/EventRules.h"

#include <QSize>

class PhotoCache;
class TDMTalmo;

// Who passed and what is archived of it: the card-holder look-ups of pass
// events and the archive row with its pictures. Photos travel as bytes.
namespace EventArchive {

// True when the bytes are a picture a door panel can show: only those are
// archived as the holder's photo.
bool isPicture(const QByteArray &bytes);
// The picture as the panel shows it; null when it is none.
QImage decodePicture(const QByteArray &bytes);

// How a look-up decodes the photo for the panel: through `cache`, at the
// size of `box`; without a cache at its own size.
struct PhotoDecode
{
    PhotoCache *cache = nullptr;
    QSize box;
};

// qPers (the ACS keeps personnel photos, OperFactors exists): name, kind,
// frame colour, personnel number, guest reference and photo.
void lookUpPers(TDMTalmo &dm, qint32 holder, PanelEvent &e, const PhotoDecode &decode = {});
// qSelCli (older ACS): name, personnel number, kind from CLI_KIND, photo.
void lookUpSelCli(TDMTalmo &dm, qint32 holder, PanelEvent &e, const PhotoDecode &decode = {});
// PHOTOS_BIG, else PHOTOS; does nothing unless the connection state is 0.
// A photo that is no picture leaves the placeholder and counts as none.
void loadCliPhoto(TDMTalmo &dm, qint32 holder, PanelEvent &e, const PhotoDecode &decode = {});
// The look-up of a pass event's holder: qPers when the ACS keeps personnel
// photos, qSelCli otherwise.
void lookUp(TDMTalmo &dm, qint32 holder, PanelEvent &e, const PhotoDecode &decode = {});

// The door a row belongs to.
struct DoorInfo
{
    qint32 snsn = 0;
    QString dName;
    bool operator==(const DoorInfo &) const = default;
};

// Writes the archive row of a shown event with its pictures in one
// transaction and answers its key; 0 when nothing was written (22, 128, or
// an error, which rolls back; its text goes to `error` when given). A picture
// that cannot be stored leaves the row without it and is named in the work log.
// `key` above 0 is the row's key, drawn beforehand; 0 draws one just before
// the write's transaction, in a short one of its own.
qint32 write(TDMTalmo &dm, const PanelEvent &e, const DoorInfo &door, QString *error = nullptr, qint32 key = 0);

} // namespace EventArchive
