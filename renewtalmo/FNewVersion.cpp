#include "FNewVersion.h"

#include "UpdateSpool.h"
#include "uikit/MessageBox.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace RenewTalmo {

TFNewVersion::TFNewVersion(const QString &programFolder, QWidget *parent)
    : QWidget(parent)
    , m_renewal(programFolder)
{
    setObjectName(QStringLiteral("FNewVersion"));
    setWindowTitle(QStringLiteral("Обновление программы АРМ \"Талмо+\""));
    setFixedSize(568, 118);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPointSize(8);
    f.setBold(true);
    setFont(f);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 6);
    layout->setSpacing(4);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto *row = new QHBoxLayout(GroupBox1);
    row->setContentsMargins(8, 6, 8, 6);
    Label1 = new QLabel(QStringLiteral("Путь к файлу обновлений:"), GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    DENew = new QLineEdit(GroupBox1);
    DENew->setObjectName(QStringLiteral("DENew"));
    DENew->setFixedWidth(359);
    row->addWidget(Label1);
    row->addStretch();
    row->addWidget(DENew);
    layout->addWidget(GroupBox1);

    // The download's progress; in place of the task-bar flashing.
    PBar = new QProgressBar(this);
    PBar->setObjectName(QStringLiteral("PBar"));
    PBar->setFixedHeight(14);
    PBar->setTextVisible(false);
    PBar->setRange(0, 1);
    PBar->setValue(0);
    layout->addWidget(PBar);

    auto *buttons = new QHBoxLayout;
    // Empty unless the run waits for the update service.
    LState = new QLabel(this);
    LState->setObjectName(QStringLiteral("LState"));
    LState->setFixedWidth(180);
    LState->setWordWrap(true);
    buttons->addWidget(LState);
    buttons->addStretch();
    BBRenew = new QPushButton(QStringLiteral("Выполнить"), this);
    BBRenew->setObjectName(QStringLiteral("BBRenew"));
    BBClose = new QPushButton(QStringLiteral("Выход"), this);
    BBClose->setObjectName(QStringLiteral("BBClose"));
    buttons->addWidget(BBRenew);
    buttons->addWidget(BBClose);
    buttons->addStretch();
    buttons->addSpacing(180);
    layout->addLayout(buttons);

    connect(BBRenew, &QPushButton::clicked, this, &TFNewVersion::BBRenewClick);
    connect(BBClose, &QPushButton::clicked, this, &TFNewVersion::BBCloseClick);

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TFNewVersion::~TFNewVersion()
{
    m_cancel = true;
}

bool TFNewVersion::FormCreate()
{
    Renewal::Source source;
    QString error;
    switch (m_renewal.readSource(&source, &error)) {
    case Renewal::SourceRead::Read:
        break;
    case Renewal::SourceRead::NoDatabase:
        return false;
    case Renewal::SourceRead::QueryFailed:
        // The database's own words; the window still comes, with no source.
        MessageBox::error(this, error);
        break;
    }
    m_http = source.http;
    DENew->setText(source.text);
    return true;
}

void TFNewVersion::showMessages(const Renewal::Messages &messages)
{
    for (const Renewal::Message &m : messages) {
        if (m.error)
            MessageBox::error(this, m.text);
        else
            MessageBox::information(this, m.text);
    }
}

void TFNewVersion::BBRenewClick()
{
    if (m_running)
        return;
    m_running = true;
    BBRenew->setEnabled(false);
    m_cancel = false;
    m_received = 0;
    m_total = 0;
    PBar->setRange(0, 0);

    const Renewal::Source source{DENew->text(), m_http};
    // Root's programs are replaced by the root service: the archive is
    // fetched into its spool instead of beside them.
    const bool viaService = m_renewal.usesSpool();
    const UpdateSpool spool(m_renewal.spoolFolder());
    const QString id = viaService ? UpdateSpool::newId() : QString();
    if (viaService && !spool.canSubmit()) {
        MessageBox::error(this, Renewal::spoolUnavailableText(spool.incoming()));
        PBar->setRange(0, 1);
        PBar->setValue(0);
        BBRenew->setEnabled(true);
        m_running = false;
        return;
    }
    // The transfer runs beside the window, which shows its progress and can
    // still be closed, cutting it off.
    Renewal::Messages messages;
    bool fetched = false;
    QEventLoop loop;
    QThread *worker = QThread::create([&] {
        const Renewal::Progress progress = [this](qint64 received, qint64 total) {
            m_received = received;
            m_total = total;
        };
        fetched = viaService ? m_renewal.fetchInto(source, spool.archiveOf(id), &messages, progress, &m_cancel)
                             : m_renewal.fetch(source, &messages, progress, &m_cancel);
    });
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [this] {
        const qint64 total = m_total;
        if (total > 0) {
            PBar->setRange(0, 1000);
            PBar->setValue(int(m_received * 1000 / total));
        }
    });
    tick.start(100);
    worker->start();
    loop.exec();
    worker->wait();
    delete worker;
    tick.stop();
    PBar->setRange(0, 1);
    PBar->setValue(fetched ? 1 : 0);

    if (!m_cancel) {
        showMessages(messages);
        if (fetched && viaService)
            handOver(id);
        else if (fetched)
            showMessages(m_renewal.UnRarFile(Renewal::archiveName()));
    } else if (viaService) {
        spool.withdraw(id);
    }
    BBRenew->setEnabled(true);
    m_running = false;
}

void TFNewVersion::handOver(const QString &id)
{
    const UpdateSpool spool(m_renewal.spoolFolder());
    // The guard's own check, for an early answer; the service checks again
    // with its own copy, and that check is the one that counts.
    Renewal::Messages early;
    if (!m_renewal.checkSigned(spool.archiveOf(id), spool.signatureOf(id), spool.archiveOf(id), &early)) {
        spool.withdraw(id);
        showMessages(early);
        return;
    }
    QString error;
    if (!spool.submit(id, &error)) {
        spool.withdraw(id);
        MessageBox::error(this, Renewal::withReason(Renewal::spoolUnavailableText(spool.incoming()), error));
        return;
    }
    LState->setText(Renewal::serviceWaitingText());
    PBar->setRange(0, 0);
    Renewal::Messages answer;
    UpdateSpool::Answer got = UpdateSpool::Answer::None;
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        got = spool.readResult(id, &answer);
        if (got != UpdateSpool::Answer::None || m_cancel || waited.elapsed() >= m_serviceWaitMs)
            loop.quit();
    });
    poll.start(200);
    loop.exec();
    poll.stop();
    PBar->setRange(0, 1);
    PBar->setValue(got == UpdateSpool::Answer::Read ? 1 : 0);
    LState->clear();
    if (m_cancel) {
        // Closed while waiting: what the service has not taken is taken back.
        spool.withdraw(id);
        return;
    }
    switch (got) {
    case UpdateSpool::Answer::Read:
        showMessages(answer);
        break;
    case UpdateSpool::Answer::Unreadable:
        MessageBox::error(this, Renewal::answerUnreadableText(spool.resultOf(id)));
        break;
    case UpdateSpool::Answer::None:
        // The request stays: a service that starts later installs it.
        MessageBox::error(this, Renewal::serviceSilentText(m_serviceWaitMs / 1000, spool.requestOf(id)));
        break;
    }
}

void TFNewVersion::BBCloseClick()
{
    close();
}

void TFNewVersion::closeEvent(QCloseEvent *event)
{
    // A download or a copy under way is cut off; its thread ends before the window goes.
    m_cancel = true;
    event->accept();
}

} // namespace RenewTalmo
