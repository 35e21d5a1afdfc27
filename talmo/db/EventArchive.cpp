#include "EventArchive.h"

#include "MData.h"
#include "PhotoCache.h"
#include "SqlTexts.h"

#include <QBuffer>
#include <QImageReader>

namespace EventArchive {

namespace {

// The first row's first column as bytes; empty when there is no row.
QByteArray firstBlob(TDMTalmo &dm, const QString &sql, const QString &param, qint32 value)
{
    const auto row = dm.firstRow(sql, {{param, value}});
    return row ? row->value(0).toByteArray() : QByteArray();
}

QString fieldText(const QSqlRecord &q, const char *name)
{
    return q.value(QString::fromLatin1(name)).toString().trimmed();
}

// Name, department, job and card code: both look-ups read them alike.
void readPerson(const QSqlRecord &q, PanelEvent &e)
{
    e.currFio = fieldText(q, "F_NAME") + u' ' + fieldText(q, "S_NAME") + u' ' + fieldText(q, "M_NAME");
    e.currDep = fieldText(q, "DEPAR");
    e.currJob = fieldText(q, "JOB");
    e.currHex = fieldText(q, "NUM_KD");
}

// The photo as the panel shows it, with its own size.
QImage shownPhoto(const QByteArray &bytes, const PhotoDecode &decode, QSize *fullSize)
{
    if (decode.cache) {
        const PhotoCache::Photo photo = decode.cache->decode(bytes, decode.box);
        *fullSize = photo.fullSize;
        return photo.image;
    }
    QImage image = decodePicture(bytes);
    *fullSize = image.size();
    return image;
}

} // namespace

QImage decodePicture(const QByteArray &bytes)
{
    // Decoded as the panel shows it: a header alone passes pictures the
    // reader then refuses (one larger than its allocation limit, a broken scan).
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.read();
}

bool isPicture(const QByteArray &bytes)
{
    return !decodePicture(bytes).isNull();
}

void lookUpPers(TDMTalmo &dm, qint32 holder, PanelEvent &e, const PhotoDecode &decode)
{
    const TalmoSettings &s = dm.state().settings;
    const auto row = dm.firstRow(SqlTexts::qPers, {{QStringLiteral("pN"), holder}});
    if (!row) {
        // Not found (or a kind the ACS has no row for): no name, no kind; the
        // holder number may still have a photo.
        loadCliPhoto(dm, holder, e, decode);
        return;
    }
    const QSqlRecord &q = *row;
    auto text = [&q](const char *name) { return fieldText(q, name); };
    readPerson(q, e);
    const QString kind = text("INDICATION");
    if (kind == QLatin1String("1") || kind == QLatin1String("0")) {
        e.currInd = qint16(kind.toInt());
        e.currUID = q.value(QStringLiteral("USER_ID")).toInt();
        if (text("Black_List") == QLatin1String("1")) {
            e.clBorder = s.colorBlackList;
            e.sfnCurr = s.soundBlackList;
        } else if (kind == QLatin1String("1")) {
            e.clBorder = s.colorPers;
            e.currTABN = text("TABN");
        } else {
            e.clBorder = s.colorAlienPers;
            e.currTABN = text("NUM");
        }
        const QByteArray photo = firstBlob(dm, SqlTexts::qPPhoto, QStringLiteral("pID"), e.currUID);
        if (!photo.isNull()) {
            // A photo that cannot be shown leaves the placeholder but counts.
            e.photoImage = shownPhoto(photo, decode, &e.photoSize);
            e.photo = e.photoImage.isNull() ? QByteArray() : photo;
            e.HasPhoto = true;
        }
        return;
    }
    if (kind == QLatin1String("4")) {
        e.currInd = 4;
        // As stored: a blank in front is no guest reference.
        e.currGuest = q.value(QStringLiteral("PURPOSE")).toString();
        e.clBorder = s.colorGuest;
        e.sfnCurr = s.soundGuest;
    }
    loadCliPhoto(dm, holder, e, decode);
}

void lookUpSelCli(TDMTalmo &dm, qint32 holder, PanelEvent &e, const PhotoDecode &decode)
{
    const TalmoSettings &s = dm.state().settings;
    if (const auto row = dm.firstRow(SqlTexts::qSelCli, {{QStringLiteral("pN"), holder}})) {
        readPerson(*row, e);
        e.currTABN = fieldText(*row, "NUMBER_");
        e.clBorder = s.colorPers;
        const int kind = row->value(QStringLiteral("CLI_KIND")).toInt();
        if (kind == 2 || kind == 3) {
            e.clBorder = s.colorGuest;
            e.sfnCurr = s.soundGuest;
            e.currInd = 4;
        } else {
            e.currInd = 1;
        }
    }
    loadCliPhoto(dm, holder, e, decode);
}

void loadCliPhoto(TDMTalmo &dm, qint32 holder, PanelEvent &e, const PhotoDecode &decode)
{
    if (dm.state().connState != RuntimeState::Connected)
        return;
    for (const QString &sql : {SqlTexts::qBigPhoto, SqlTexts::qCliPhoto}) {
        const QByteArray photo = firstBlob(dm, sql, QStringLiteral("pN"), holder);
        if (photo.isNull())
            continue;
        QSize full;
        const QImage picture = shownPhoto(photo, decode, &full);
        if (!picture.isNull()) {
            e.photo = photo;
            e.photoImage = picture;
            e.photoSize = full;
            e.HasPhoto = true;
        }
        return;
    }
}

void lookUp(TDMTalmo &dm, qint32 holder, PanelEvent &e, const PhotoDecode &decode)
{
    if (dm.state().acsPhotoFlag)
        lookUpPers(dm, holder, e, decode);
    else
        lookUpSelCli(dm, holder, e, decode);
}

qint32 write(TDMTalmo &dm, const PanelEvent &e, const DoorInfo &door, QString *error, qint32 givenKey)
{
    if (EventRules::clearsPanel(e.currEvnt))
        return 0;
    const RuntimeState &state = dm.state();
    QList<std::pair<int, QByteArray>> pictures;
    if (EventRules::archivesPhoto(e, state.acsPhotoFlag) && !e.photo.isEmpty())
        pictures.append({1, e.photo});
    if (e.HasVideo && !e.currJP.isEmpty())
        pictures.append({0, e.currJP});
    int guestTab = 0;
    int guestRec = 0;
    if (const auto ref = EventRules::guestReference(e.currGuest)) {
        guestTab = ref->first;
        guestRec = ref->second;
    }
    // One transaction for the row and its pictures. A picture the database
    // refuses must not take the row with it; on a server a failed statement
    // spoils its whole transaction, so the pictures would each need a
    // savepoint. They are rare, and savepoints cost two statements a
    // picture: the row and its pictures are written plainly first and, only
    // when that fails with pictures, once more with each picture guarded.
    // The key is drawn before the row's transaction, in a short one of its
    // own: the counter's row stays locked from the draw to the end of the
    // transaction around it, and every workstation's archive write would
    // wait for the one before it. A key of a write that fails is not used.
    qint32 key = givenKey;
    if (key <= 0) {
        try {
            if (dm.inTransaction())
                dm.commitTrans();
            key = dm.GetGenID(QStringLiteral("TALMO_GEN_EVARC"));
        } catch (const DbError &failure) {
            if (error)
                *error = failure.text();
            return 0;
        }
    }
    auto attempt = [&](bool guarded) {
        if (dm.inTransaction())
            dm.commitTrans();
        dm.beginTrans();
        dm.exec(SqlTexts::QInsArc,
                {
                    {QStringLiteral("N"), key},
                    {QStringLiteral("DT"), e.currTime},
                    {QStringLiteral("EV_N"), e.currEvnt},
                    {QStringLiteral("SNSN"), door.snsn},
                    {QStringLiteral("CLIN"), e.CLIN},
                    {QStringLiteral("NUM_KD"), e.currHex.left(8)},
                    {QStringLiteral("INDICATION"), EventRules::indication(e.currInd)},
                    {QStringLiteral("FIO"), e.currFio.left(195)},
                    {QStringLiteral("DEP"), e.currDep.left(64)},
                    {QStringLiteral("JOB"), e.currJob.left(64)},
                    {QStringLiteral("TABN"), e.currTABN.left(32)},
                    {QStringLiteral("PC"), state.hostName.left(64)},
                    {QStringLiteral("USER_ID"), e.currUID},
                    {QStringLiteral("GUEST_TAB"), guestTab},
                    {QStringLiteral("GUEST_REC"), guestRec},
                    {QStringLiteral("POBJ_TEXT"), door.dName.left(64)},
                });
        for (const auto &[tp, jpeg] : std::as_const(pictures)) {
            auto store = [&] {
                dm.exec(QStringLiteral("insert into TALMO_ARC_BLOB (N, TP, ArcImg) values (:N, :TP, :ArcImg)"),
                        {{QStringLiteral("N"), key}, {QStringLiteral("TP"), tp}, {QStringLiteral("ArcImg"), jpeg}});
            };
            if (!guarded) {
                store();
                continue;
            }
            try {
                dm.withSavepoint(QStringLiteral("arc_picture"), store);
            } catch (const DbError &failure) {
                // The row stays without this picture; the work log says why.
                dm.state().workLog.writeDetail(
                    QStringLiteral(" N=%1: снимок TP=%2 не записан в архив: ").arg(key).arg(tp) + failure.text());
            }
        }
        dm.commitTrans();
        return key;
    };
    for (const bool guarded : {false, true}) {
        try {
            return attempt(guarded);
        } catch (const DbError &failure) {
            // Whatever failed, nothing of the row stays half written.
            dm.rollbackTrans();
            if (guarded || pictures.isEmpty()) {
                if (error)
                    *error = failure.text();
                return 0;
            }
        }
    }
    return 0;
}

} // namespace EventArchive
