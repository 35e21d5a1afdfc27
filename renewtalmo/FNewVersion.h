#pragma once

#include "Renewal.h"

#include <QWidget>

#include <atomic>

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace RenewTalmo {

// The updater's one window: the source, "Выполнить" and "Выход".
class TFNewVersion : public QWidget
{
    Q_OBJECT

public:
    explicit TFNewVersion(const QString &programFolder, QWidget *parent = nullptr);
    ~TFNewVersion() override;

    // The creation steps; false when the database does not answer and the
    // program is to end without a word. A failing read of the source shows
    // the database's error and leaves the source empty.
    bool FormCreate();

    Renewal &renewal() { return m_renewal; }
    bool httpSource() const { return m_http; }
    bool running() const { return m_running; }
    // How long a run waits for the root service's answer.
    int serviceWaitMs() const { return m_serviceWaitMs; }
    void setServiceWaitMs(int ms) { m_serviceWaitMs = ms; }

    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *DENew = nullptr;
    QPushButton *BBRenew = nullptr;
    QPushButton *BBClose = nullptr;
    QProgressBar *PBar = nullptr;
    QLabel *LState = nullptr; // what the run waits for, when it waits

public Q_SLOTS:
    void BBRenewClick();
    void BBCloseClick();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showMessages(const Renewal::Messages &messages);
    // Hands the fetched archive `id` to the root service and shows its answer.
    void handOver(const QString &id);

    Renewal m_renewal;
    bool m_http = false;
    bool m_running = false;
    int m_serviceWaitMs = 5 * 60 * 1000;
    std::atomic<bool> m_cancel{false};
    std::atomic<qint64> m_received{0};
    std::atomic<qint64> m_total{0};
};

} // namespace RenewTalmo
