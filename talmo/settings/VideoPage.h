#pragma once

#include "Channels.h"

#include <QList>
#include <QWidget>

class QAction;
class QLineEdit;
class QTableWidget;
class QToolBar;
class QToolButton;
class TDMTalmo;
class TFEdChannel;
struct RuntimeState;

// The page TSVideo of the settings dialog: the video server's login, which
// the dialog saves, and the channels, each stored as soon as its channel
// dialog ends with OK or is deleted.
class TSVideoPage : public QWidget
{
    Q_OBJECT

public:
    TSVideoPage(RuntimeState &state, TDMTalmo &dm, QWidget *parent = nullptr);

    // The login of the video server.
    QLineEdit *EGUser, *EGPassw;

    // The channels.
    QToolBar *DBNavigator3;
    QAction *navFirst, *navPrior, *navNext, *navLast;
    QToolButton *sbNewChannel, *sbDelChannel, *sbEditChannel;
    QTableWidget *DBGridEh3;

    // Opens qChannels; database errors are shown and leave the list empty.
    void qChannelsOpen();
    const QList<Channels::Row> &channels() const { return m_rows; }
    int current() const { return m_current; }
    void moveTo(int row);

    void sbNewChannelClick();
    void sbEditChannelClick();
    void sbDelChannelClick();

Q_SIGNALS:
    // A channel was stored or deleted: the camera look-ups and this
    // workstation's doors are to be read again.
    void channelsChanged();

private:
    void showRows();
    // The channel dialog with the login as it stands on the page.
    void prepare(TFEdChannel &d) const;
    // The list as the database has it, standing on `code` when it is there.
    void reload(std::optional<int> code);

    RuntimeState &m_state;
    TDMTalmo &m_dm;
    QList<Channels::Row> m_rows;
    int m_current = -1;
};
