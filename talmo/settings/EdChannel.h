#pragma once

#include "Channels.h"

#include <QDialog>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace VideoServer {
class Client;
}

// FEdChannel: one channel of the integrated video server, asked for the
// server's senders and watched live before it is stored. The video object
// lives as long as the dialog. The sender list is fetched on a thread of its
// own, so a server that does not answer keeps neither the window nor its
// painting waiting.
class TFEdChannel : public QDialog
{
    Q_OBJECT

public:
    static constexpr int Width = 636, Height = 655;

    explicit TFEdChannel(QWidget *parent = nullptr);
    ~TFEdChannel() override;

    // The login given by the page, and the sender of the channel being
    // edited (empty for a new one); set before the dialog shows.
    QString Usr, Psw, Sndr;

    QLineEdit *EName, *EIp;
    QPushButton *bbSRVSource;
    QComboBox *ComboSend;
    QSpinBox *SpinPress;
    QPushButton *bbView, *bbStop, *BBSave, *BBExit;
    QLabel *pnlVideo;

    // What the dialog gives back on OK.
    Channels::Edit edit() const;
    // The chosen sender, empty when none is.
    QString sender() const;
    // The channel switched on in pnlVideo; empty when none.
    QString liveChannel() const { return m_live; }
    // A sender list under way.
    bool asking() const { return m_asking; }

    // Handed to the server with command 15: 0 until a channel dialog of this
    // run has logged in, 63 from then on.
    static int bufferSetting();

    void FormShow();
    void GetListSenders();
    void btnSRVSourceClick() { GetListSenders(); }
    void bbViewClick();
    void bbStopClick();
    void BBSaveClick();

Q_SIGNALS:
    // The sender list came (or failed) and ComboSend shows it.
    void sendersDone();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    void FormDestroy();
    void sendersArrived(quint64 ticket, int status, const QVariantList &result, const QString &error);

    std::unique_ptr<VideoServer::Client> m_video;
    QString m_live;
    bool m_shown = false;
    bool m_asking = false;
    bool m_selectSndr = false; // FormShow's list picks Sndr when it comes
    quint64 m_ticket = 0;
};
