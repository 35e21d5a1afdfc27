#include "VideoPage.h"

#include "EdChannel.h"
#include "GridPage.h"
#include "talmo/core/RuntimeState.h"
#include "talmo/db/DbError.h"
#include "talmo/db/MData.h"
#include "talmo/shell/Named.h"
#include "uikit/MessageBox.h"

#include <QAction>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

TSVideoPage::TSVideoPage(RuntimeState &state, TDMTalmo &dm, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_dm(dm)
{
    auto *v = new QVBoxLayout(this);
    auto *login = new QGroupBox(QStringLiteral("Параметры подключения к видеосерверу"), this);
    auto *form = new QFormLayout(login);
    EGUser = named(new QLineEdit(login), "EGUser");
    EGPassw = named(new QLineEdit(login), "EGPassw");
    EGPassw->setEchoMode(QLineEdit::Password);
    for (QLineEdit *e : {EGUser, EGPassw})
        e->setFixedWidth(200);
    form->addRow(label(QStringLiteral("Имя пользователя:"), EGUser, login), EGUser);
    form->addRow(label(QStringLiteral("Пароль:"), EGPassw, login), EGPassw);
    v->addWidget(login);

    auto *list =
        new QGroupBox(QStringLiteral("Список каналов интегрированного видео, используемых на проходных"), this);
    auto *lv = new QVBoxLayout(list);
    const Navigator nav = addNavigator(
        "DBNavigator3", list, QStringLiteral("3"), this, [this](int row) { moveTo(row); }, [this] { return m_current; },
        [this] { return int(m_rows.size()); });
    DBNavigator3 = nav.bar;
    navFirst = nav.first;
    navPrior = nav.prior;
    navNext = nav.next;
    navLast = nav.last;
    DBNavigator3->addSeparator();
    auto tool = [this, list](const char *name, const QString &text) {
        auto *b = named(new QToolButton(list), name);
        b->setText(text);
        b->setToolTip(text);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        DBNavigator3->addWidget(b);
        return b;
    };
    sbNewChannel = tool("sbNewChannel", QStringLiteral("Создать видеоканал"));
    sbDelChannel = tool("sbDelChannel", QStringLiteral("Удалить видеоканал"));
    sbEditChannel = tool("sbEditChannel", QStringLiteral("Настройка видеоканала"));
    connect(sbNewChannel, &QToolButton::clicked, this, &TSVideoPage::sbNewChannelClick);
    connect(sbDelChannel, &QToolButton::clicked, this, &TSVideoPage::sbDelChannelClick);
    connect(sbEditChannel, &QToolButton::clicked, this, &TSVideoPage::sbEditChannelClick);
    lv->addWidget(DBNavigator3);

    DBGridEh3 = named(new QTableWidget(0, 4, list), "DBGridEh3");
    DBGridEh3->setHorizontalHeaderLabels({QStringLiteral("Наименование"), QStringLiteral("IP адрес видеосервера"),
                                          QStringLiteral("Передатчик"), QStringLiteral("Качество при сжатии, %")});
    DBGridEh3->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEh3->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGridEh3->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridEh3->verticalHeader()->setDefaultSectionSize(18);
    DBGridEh3->verticalHeader()->setFixedWidth(12);
    QHeaderView *header = DBGridEh3->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    connect(DBGridEh3, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (row != m_current)
            moveTo(row);
    });
    connect(DBGridEh3, &QTableWidget::cellDoubleClicked, this, [this] { sbEditChannelClick(); });
    lv->addWidget(DBGridEh3, 1);
    v->addWidget(list, 1);
}

void TSVideoPage::qChannelsOpen()
{
    reload(std::nullopt);
}

void TSVideoPage::reload(std::optional<int> code)
{
    try {
        m_rows = Channels::load(m_dm);
    } catch (const DbError &e) {
        // After a failed load the page shows an empty list, not rows that may no longer match the
        // database.
        m_rows.clear();
        MessageBox::error(this, e.text());
    }
    // The first row is the fallback. It stays current when no code is given or when the code is no
    // longer among the rows.
    m_current = m_rows.isEmpty() ? -1 : 0;
    for (int i = 0; code && i < m_rows.size(); ++i) {
        if (m_rows[i].code == code)
            m_current = i;
    }
    showRows();
}

void TSVideoPage::showRows()
{
    // Setting the row count and the current cell can change the current cell, and the handler
    // connected in the constructor would then call moveTo and come back here. Blocking the table's
    // signals prevents that loop and keeps m_current as the caller set it.
    const QSignalBlocker block(DBGridEh3);
    DBGridEh3->setRowCount(int(m_rows.size()));
    for (int i = 0; i < m_rows.size(); ++i) {
        const Channels::Row &r = m_rows[i];
        // The table owns its items, and setItem deletes the one it replaces, so repeated redraws
        // do not pile up items.
        DBGridEh3->setItem(i, 0, new QTableWidgetItem(r.name));
        DBGridEh3->setItem(i, 1, new QTableWidgetItem(r.ipAddr));
        DBGridEh3->setItem(i, 2, new QTableWidgetItem(r.streamUri));
        auto *pressure = new QTableWidgetItem(QString::number(r.pressure));
        pressure->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        DBGridEh3->setItem(i, 3, pressure);
    }
    if (m_current >= 0)
        DBGridEh3->setCurrentCell(m_current, 0);
    else
        DBGridEh3->clearSelection();
}

void TSVideoPage::moveTo(int row)
{
    // Must come before the clamp: with no rows the upper bound would be -1, below the lower bound
    // 0, which std::clamp does not allow. m_current stays -1.
    if (m_rows.isEmpty())
        return;
    // With 5 rows, -1 leads to row 0 and 7 to row 4, so callers may pass a position just past
    // either end.
    m_current = std::clamp(row, 0, int(m_rows.size()) - 1);
    showRows();
}

void TSVideoPage::prepare(TFEdChannel &d) const
{
    // The login as typed, saved or not.
    d.Usr = EGUser->text();
    d.Psw = EGPassw->text();
}

void TSVideoPage::sbNewChannelClick()
{
    TFEdChannel d(this);
    prepare(d);
    d.setWindowTitle(QStringLiteral("Создание видеоканала"));
    d.EName->setText(Channels::newName(int(m_rows.size())));
    if (d.exec() != QDialog::Accepted)
        return;
    // Stays empty when the insert fails. The reload then falls back to the first row, and no
    // signal is sent; otherwise the new channel becomes current.
    std::optional<int> code;
    try {
        code = Channels::insert(m_dm, d.edit()).code;
    } catch (const DbError &e) {
        MessageBox::error(this, e.text());
    }
    reload(code);
    if (code)
        Q_EMIT channelsChanged();
}

void TSVideoPage::sbEditChannelClick()
{
    // A row without a code is left alone, as is an empty list, where m_current is -1 and must not
    // be used as an index.
    if (m_current < 0 || !m_rows[m_current].code)
        return;
    // A copy, because reload replaces m_rows while the code is still needed to find the row again.
    Channels::Row row = m_rows[m_current];
    TFEdChannel d(this);
    prepare(d);
    d.EName->setText(row.name);
    d.EIp->setText(row.ipAddr);
    d.Sndr = row.streamUri;
    d.SpinPress->setValue(row.pressure);
    if (d.exec() != QDialog::Accepted)
        return;
    bool stored = false;
    try {
        Channels::update(m_dm, row, d.edit());
        stored = true;
    } catch (const DbError &e) {
        MessageBox::error(this, e.text());
    }
    // Reloaded after a failure as well, so the list shows what the database holds.
    reload(row.code);
    if (stored)
        Q_EMIT channelsChanged();
}

void TSVideoPage::sbDelChannelClick()
{
    if (m_current < 0 || !m_rows[m_current].code)
        return;
    const Channels::Row row = m_rows[m_current];
    if (!MessageBox::confirm(this, Channels::DeleteQuestion))
        return;
    Channels::DeleteResult result;
    try {
        result = Channels::deleteChannel(m_dm, row, m_state.pointNumber);
    } catch (const DbError &e) {
        MessageBox::error(this, e.text());
    }
    // A warning ends the handler with the list and the current row untouched and no signal.
    if (!result.warning.isEmpty()) {
        MessageBox::warning(this, result.warning);
        return;
    }
    // Standing where the row stood.
    const int at = m_current;
    reload(std::nullopt);
    // The position was saved before reload, which resets m_current to 0. After deleting the last
    // of 4 rows, at is 3 and the new last row, 2, becomes current.
    if (!m_rows.isEmpty())
        moveTo(std::min(at, int(m_rows.size()) - 1));
    if (result.deleted)
        Q_EMIT channelsChanged();
}
