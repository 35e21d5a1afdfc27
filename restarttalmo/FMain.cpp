#include "FMain.h"

#include <QApplication>
#include <QCloseEvent>

#include "common/SupervisionScale.h"
#include "uikit/MessageBox.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace RestartTalmo {

namespace {

// The notice keeps its four lines in the fixed window whatever font the
// system gives: the largest pixel size up to 11 at which they fit.
QFont fittedFont(QFont font, const QStringList &lines, int width, int height)
{
    for (int px = 11; px > 6; --px) {
        font.setPixelSize(px);
        const QFontMetrics fm(font);
        int widest = 0;
        for (const QString &line : lines)
            widest = std::max(widest, fm.horizontalAdvance(line));
        if (widest <= width && fm.lineSpacing() * int(lines.size()) <= height)
            break;
    }
    return font;
}

} // namespace

TFMain::TFMain(const QString &programFolder, AcsLink::Entry entry, QWidget *parent)
    : QWidget(parent)
    , m_watcher(programFolder, entry)
{
    setObjectName(QStringLiteral("FMain"));
    setWindowTitle(QStringLiteral("Проверка восстановления связи"));
    setFixedSize(511, 202);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(81);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    auto *panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(4, 2, 4, 2);
    Label1 = new QLabel(labelText(), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setStyleSheet(QStringLiteral("color: maroon;"));
    Label1->setFont(fittedFont(bold, labelText().split(u'\n'), width() - 12, 81 - 8));
    panelLayout->addWidget(Label1);
    layout->addWidget(Panel1);

    PanelT = new QLabel(RestartWatcher::elapsedText(0), this);
    PanelT->setObjectName(QStringLiteral("PanelT"));
    PanelT->setFrameShape(QFrame::Panel);
    PanelT->setFrameShadow(QFrame::Raised);
    PanelT->setAlignment(Qt::AlignCenter);
    PanelT->setWordWrap(true);
    QFont statusFont = bold;
    statusFont.setPixelSize(13);
    PanelT->setFont(statusFont);
    layout->addWidget(PanelT, 1);

    // Both timers start with the window's creation, not here.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TFMain::Timer1Timer);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(scaledMs(5000));
    connect(Timer2, &QTimer::timeout, this, &TFMain::Timer2Timer);

    connect(&m_watcher, &RestartWatcher::serverNameMissing, this,
            [this](const QString &text) { MessageBox::error(this, text); });
    connect(&m_watcher, &RestartWatcher::connecting, this, [this](const QString &text) {
        Timer1->stop();
        PanelT->setText(text);
        // The link opening blocks for a while; the text is to be seen meanwhile.
        PanelT->repaint();
    });
    connect(&m_watcher, &RestartWatcher::initialised, this, [this](const QString &text) {
        PanelT->setText(text);
        PanelT->repaint();
    });

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TFMain::~TFMain()
{
    m_watcher.closeLink();
}

QString TFMain::labelText()
{
    return QStringLiteral("ВНИМАНИЕ! Идёт попытка перезапустить АРМ \"Талмо+\" на вашем\n"
                          "компьютере при условии восстановления связи с сервером базы данных\n"
                          "и сервером СКУД.\n"
                          "Если вы НЕ хотите перезапускать АРМ в ближайшее время, закройте это окно.");
}

bool TFMain::FormCreate()
{
    m_startTime.start();
    if (!m_watcher.workstationExists()) {
        MessageBox::warning(this, RestartWatcher::missingProgramText(m_watcher.workstationPath()));
        return false;
    }
    m_watcher.prepareLink(this);
    m_watcher.closeDatabase();
    Timer1->start();
    Timer2->start();
    return true;
}

void TFMain::Timer1Timer()
{
    PanelT->setText(RestartWatcher::elapsedText(m_startTime.elapsed()));
}

void TFMain::Timer2Timer()
{
    // The server-name box waits for the operator while Timer2 runs on: no
    // second attempt inside the first. Qt already holds back a timer whose
    // slot is running; the flag keeps that true whatever fires the attempt.
    if (m_attempting || m_started)
        return;
    m_attempting = true;
    const RestartWatcher::Outcome outcome = m_watcher.attempt();
    m_attempting = false;
    if (outcome == RestartWatcher::Outcome::Started) {
        m_started = true;
        Timer2->stop();
        close();
        return;
    }
    // Back to the elapsed time, still counted from the start.
    if (!Timer1->isActive())
        Timer1->start();
}

} // namespace RestartTalmo

void RestartTalmo::TFMain::closeEvent(QCloseEvent *event)
{
    // Closed by the operator: the restart is given up.
    if (!m_started)
        m_watcher.cancel();
    QWidget::closeEvent(event);
}

void RestartTalmo::TFMain::giveUp()
{
    m_watcher.cancel();
    Timer2->stop();
    close();
    // A message box of an attempt under way closes too; the attempt then
    // sees the cancel and starts nothing.
    if (QWidget *box = QApplication::activeModalWidget())
        box->close();
}
