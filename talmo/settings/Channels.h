#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

class TDMTalmo;

// The integrated video page without its widgets: the channels of the video
// server (TALMO_CAMERAS rows with FlGl = 1) as the page lists, creates, edits
// and deletes them, the checks of the channel dialog and the reading of the
// server's sender list.
namespace Channels {

inline const QString qChannels = QStringLiteral("select * from TALMO_CAMERAS where FlGl=1 order by CODE");
// The other workstations whose doors use a camera or channel, one row per door.
inline const QString qCheckCam =
    QStringLiteral("select d.PN, p.FPCNAME from CPOINT_DOORS d inner join CPOINTS p on d.PN=p.N "
                   "where (d.InpCam=:pCam or d.OutCam=:pCam1) and d.PN<>:pPN");
inline const QString GenCamer = QStringLiteral("TALMO_GEN_CAMER");

constexpr int MinPressure = 1, MaxPressure = 100;

// One channel as the page holds it.
struct Row
{
    std::optional<int> code;
    QString name;      // NAME, also the channel's name on the server
    QString ipAddr;    // IP_ADDR, the video server
    QString streamUri; // STREAM_URI, the sender
    int fvSpeed = 0;   // FVSPEED, neither shown nor set here
    int pressure = MaxPressure;
};

// What the channel dialog gives back on OK.
struct Edit
{
    QString name;   // EName
    QString ip;     // EIp
    QString sender; // ComboSend, empty when none is chosen
    int pressure = MaxPressure;
};

// The rows of qChannels. Database errors raise DbError.
QList<Row> load(TDMTalmo &dm);

// The name a new channel is offered: "Rcv" and the channel count plus 1.
QString newName(int channelCount);

// The channel dialog's warnings: empty when the action may go on. Saving
// also wants each field within its column and the address as
// SettingsRules::addressError has it.
QString viewWarning(const QString &name, const QString &sender); // bbView
QString saveWarning(const Edit &edit);                           // BBSave

// qChannelsNewRecord and the post of the new row: a key from TALMO_GEN_CAMER,
// FlGl = 1. Answers the row as written; database errors raise DbError (the
// channel named before the database's text) and nothing of the row is kept.
Row insert(TDMTalmo &dm, const Edit &edit);
// The edited row posted; `row` gets what was written only when it succeeded.
void update(TDMTalmo &dm, Row &row, const Edit &edit);

inline const QString DeleteQuestion = QStringLiteral("Удалить видеоканал?");

// The warning naming the other computers whose doors use the channel.
QString inUseMessage(const QString &name, const QStringList &computers);

// sbDelChannelClick after the confirmation: when doors of other workstations
// use the channel, the warning naming them and nothing changes; otherwise this
// workstation's doors lose the channel with its masks and the row goes, in one
// transaction. Database errors raise DbError and change nothing.
struct DeleteResult
{
    QString warning;
    bool deleted = false;
};
DeleteResult deleteChannel(TDMTalmo &dm, const Row &row, int pointNumber);

// The sender list read from the answer of Request code 20: `status` below 0
// is a failed call (its text in `error`).
struct SendersAnswer
{
    QStringList senders;
    QString error; // shown as an error box when not empty
};
SendersAnswer readSenders(int status, const QVariantList &result, const QString &error);

inline const QString NoSendersList = QStringLiteral("Не получили список передатчиков!");
inline const QString NoSendersFound = QStringLiteral("На указанном сервере передатчиков не обнаружено!");

} // namespace Channels
