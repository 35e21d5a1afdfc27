#include "ViewArc.h"

#include "ReportWriters.h"
#include "common/Clock.h"
#include "common/IniFile.h"
#include "talmo/core/RuntimeState.h"
#include "talmo/db/EventArchive.h"
#include "talmo/db/MData.h"
#include "talmo/db/SqlTexts.h"
#include "talmo/shell/SpinEdit.h"
#include "uikit/MessageBox.h"
#include "uikit/PictureBox.h"
#include "uikit/PlainText.h"
#include "uikit/Progress.h"
#include "uikit/ToolIcons.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

namespace {

const QString kParams = QStringLiteral("Params");
// The form-state store of the window: its two pane sizes.
const QString kFormSection = QStringLiteral("FViewArc");
const QString kPhotoWidth = QStringLiteral("pnPhoto.Width");
const QString kImagesHeight = QStringLiteral("pnImages.Height");
constexpr int kPhotoWidthDefault = 315;
constexpr int kImagesHeightDefault = 200;

const QString kNoEvents = QStringLiteral(
    "Вы не выбрали ни одного события для отображения или выбранные вами события не совпадают с направлением!");

// The Guest column: a check mark in the middle of the cell, not editable.
class CheckDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem base(option);
        initStyleOption(&base, index);
        const QVariant state = index.data(Qt::CheckStateRole);
        // The first pass draws background and selection only. With the indicator feature left on,
        // the style would draw a second check mark at its own place beside the centred one.
        base.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        base.text.clear();
        QStyle *style = base.widget ? base.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &base, painter, base.widget);
        if (!state.isValid())
            return;
        QStyleOptionViewItem check(base);
        check.features |= QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &check, base.widget);
        // The style is asked only for the indicator's size; its position is replaced so that the
        // box sits in the middle of the cell.
        check.rect = QRect(QPoint(0, 0), box.size());
        check.rect.moveCenter(option.rect.center());
        check.state = (check.state & ~QStyle::State_HasFocus)
            | (state.toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, base.widget);
    }
};

QLabel *tag(const QString &text, QWidget *parent, const char *name)
{
    auto *l = new QLabel(text, parent);
    PictureTag::style(l);
    l->setObjectName(QString::fromLatin1(name));
    l->setAutoFillBackground(true);
    l->adjustSize();
    l->move(PictureTag::corner);
    l->raise();
    return l;
}

// The frame owns the new PictureBox through the Qt parent; the caller gets a plain pointer to it
// through image and must not delete it.
QFrame *picturePanel(const char *name, QWidget *parent, PictureBox **image, const char *imageName)
{
    auto *f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto *layout = new QVBoxLayout(f);
    layout->setContentsMargins(2, 2, 2, 2);
    *image = new PictureBox(f);
    (*image)->setObjectName(QString::fromLatin1(imageName));
    (*image)->setShrinkOnly(true);
    layout->addWidget(*image);
    return f;
}

// Delete or Backspace in a look-up list sets it back to none (all doors,
// any department): without it only cancelling the whole filter did.
class ClearsOnDelete : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
                static_cast<QComboBox *>(watched)->setCurrentIndex(-1);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

QComboBox *lookUpCombo(const char *name, QWidget *parent)
{
    auto *c = new QComboBox(parent);
    c->installEventFilter(new ClearsOnDelete(c));
    c->setToolTip(QStringLiteral("Клавиша Delete снимает выбор"));
    c->setObjectName(QString::fromLatin1(name));
    c->setMaxVisibleItems(14);
    // Long names must not widen the group; the list shows them whole.
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(6);
    c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return c;
}

} // namespace

// --- the date pickers and the event list ---------------------------------------------

ArcDateEdit::ArcDateEdit(QWidget *parent)
    : QDateEdit(parent)
{
    setCalendarPopup(true);
    setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    // The lowest date stands for no date: it shows as an empty edit.
    setMinimumDate(QDate(1899, 12, 30));
    // The text is a space because Qt takes an empty special value text as switching the feature
    // off, and the minimum date would then be shown as a date.
    setSpecialValueText(QStringLiteral(" "));
}

bool ArcDateEdit::isEmpty() const
{
    return date() == minimumDate();
}

void ArcDateEdit::clearDate()
{
    setDate(minimumDate());
}

// Callers get a null QDate for an empty edit, so the minimum date that marks emptiness does not
// reach the filter or the report heading as a real day.
QDate ArcDateEdit::value() const
{
    return isEmpty() ? QDate() : date();
}

void ArcDateEdit::keyPressEvent(QKeyEvent *event)
{
    // Delete empties the date, as the pickers of the period always did.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        clearDate();
        return;
    }
    QDateEdit::keyPressEvent(event);
}

TwoColumnList::TwoColumnList(QWidget *parent)
    : QListWidget(parent)
{
    // Items run down the first column and, through wrapping, go on at the top of the next. Adjust
    // makes the list lay them out again when its size changes.
    setFlow(QListView::TopToBottom);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TwoColumnList::resizeEvent(QResizeEvent *event)
{
    QListWidget::resizeEvent(event);
    // Two columns of half the width each; what does not fit scrolls sideways.
    const int row = qMax(fontMetrics().height(), 13) + 1;
    // A viewport 300 px wide gives cells of 150 px; one of 70 px gives 40, not 35, and the list
    // then scrolls. The viewport is measured after the base class has handled the resize.
    setGridSize(QSize(qMax(40, viewport()->width() / 2), row));
}

// --- the window --------------------------------------------------------------------

TFViewArc::TFViewArc(RuntimeState &state, TDMTalmo &dm, const QPixmap &noPhoto, const QPixmap &noStopFrame,
                     QWidget *parent)
    : QDialog(parent)
    , m_state(state)
    , m_dm(dm)
    , m_noPhoto(noPhoto)
    , m_noStopFrame(noStopFrame)
{
    setObjectName(QStringLiteral("FViewArc"));
    setWindowTitle(QStringLiteral("Просмотр архива событий на контролируемых проходах"));
    setProperty("helpContext", HelpContext);
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(true);
    // The main window's font.
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildToolBar();
    layout->addWidget(ToolBar1);

    pnTop = new QFrame(this);
    pnTop->setObjectName(QStringLiteral("pnTop"));
    pnTop->setFixedHeight(205);
    auto *top = new QHBoxLayout(pnTop);
    top->setContentsMargins(2, 0, 2, 2);
    top->setSpacing(2);
    top->addWidget(buildKeys());
    top->addWidget(buildEvents(), 1);
    top->addWidget(buildReport());
    layout->addWidget(pnTop);

    spGrid = new QSplitter(Qt::Vertical, this);
    spGrid->setObjectName(QStringLiteral("spGrid"));
    spGrid->setChildrenCollapsible(false);
    layout->addWidget(spGrid, 1);
    // The order fixes the splitter's indexes: the grid is pane 0 and the picture strip pane 1.
    // restoreSizes() and saveSizes() rely on these numbers.
    buildGrid();
    buildPictures();

    resize(1024, 700);
    setWindowState(Qt::WindowMaximized);
    // Has to come last: it fills controls made by the build functions, runs the first query and
    // moves the current row, which already touches the picture boxes.
    FormCreate();
}

TFViewArc::~TFViewArc()
{
    // The splitters are child widgets and still exist in the destructor's body, so their sizes can
    // be read. The RuntimeState behind m_state is held by reference and must outlive the window.
    saveSizes();
}

void TFViewArc::buildToolBar()
{
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setIconSize(QSize(24, 24));
    auto make = [this](const char *name, ToolIcons::Picture picture, const QString &hint, void (TFViewArc::*slot)()) {
        auto *a = new QAction(ToolIcons::icon(picture), hint, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(hint);
        connect(a, &QAction::triggered, this, slot);
        ToolBar1->addAction(a);
        return a;
    };
    ToolBtnFirst = make("ToolBtnFirst", ToolIcons::First, QStringLiteral("Перейти к первой записи"),
                        &TFViewArc::ToolBtnFirstClick);
    ToolBtnPrior = make("ToolBtnPrior", ToolIcons::Prior, QStringLiteral("Перейти к предыдущей записи"),
                        &TFViewArc::ToolBtnPriorClick);
    ToolBtnNext = make("ToolBtnNext", ToolIcons::Next, QStringLiteral("Перейти к следующей записи"),
                       &TFViewArc::ToolBtnNextClick);
    ToolBtnLast = make("ToolBtnLast", ToolIcons::Last, QStringLiteral("Перейти к последней записи"),
                       &TFViewArc::ToolBtnLastClick);
    ToolBar1->addSeparator();
    ToolBtnFiltr =
        make("ToolBtnFiltr", ToolIcons::Filter, QStringLiteral("Установить фильтр"), &TFViewArc::ToolBtnFiltrClick);
    ToolBtnNoFiltr =
        make("ToolBtnNoFiltr", ToolIcons::NoFilter, QStringLiteral("Отменить фильтр"), &TFViewArc::ToolBtnNoFiltrClick);
    ToolBtnClear =
        make("ToolBtnClear", ToolIcons::ClearKeys, QStringLiteral("Очистить ключи фильтра"), &TFViewArc::ClearKeys);
    ToolBar1->addSeparator();
    ToolBtnRep =
        make("ToolBtnRep", ToolIcons::ReportHtml, QStringLiteral("Создать отчёт в HTML"), &TFViewArc::ToolBtnRepClick);
    ToolBtnXls = make("ToolBtnXls", ToolIcons::ReportXlsx, QStringLiteral("Создать отчёт в MSExcel"),
                      &TFViewArc::ToolBtnXlsClick);
    ToolBtnOoo = make("ToolBtnOoo", ToolIcons::ReportOds, QStringLiteral("Создать отчёт в OpenOffice Calc"),
                      &TFViewArc::ToolBtnOooClick);
    ToolBar1->addSeparator();
    // Made without make(), because QWidget::close returns bool and does not fit that lambda's
    // pointer to a void member of TFViewArc.
    ToolBtnExit = new QAction(ToolIcons::icon(ToolIcons::Exit), QStringLiteral("Выход"), this);
    ToolBtnExit->setObjectName(QStringLiteral("ToolBtnExit"));
    ToolBtnExit->setToolTip(ToolBtnExit->text());
    connect(ToolBtnExit, &QAction::triggered, this, &QWidget::close);
    ToolBar1->addAction(ToolBtnExit);
}

QWidget *TFViewArc::buildKeys()
{
    gbKeys = new QGroupBox(QStringLiteral(" Ключи фильтра "), this);
    gbKeys->setObjectName(QStringLiteral("gbKeys"));
    gbKeys->setFixedWidth(511);
    auto *grid = new QGridLayout(gbKeys);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(3);

    // The period across the whole group.
    auto *period = new QHBoxLayout;
    period->setSpacing(4);
    auto timeEdit = [this](const char *name) {
        auto *e = new QLineEdit(gbKeys);
        e->setObjectName(QString::fromLatin1(name));
        // The mask fixes the colon and admits digits but does not limit the range, so 99:99 can be
        // typed. The content is normalised later by ArcFilter.
        e->setInputMask(QStringLiteral("99:99"));
        e->setText(QStringLiteral("00:00"));
        e->setFixedWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("00:00")) + 16);
        return e;
    };
    DE1 = new ArcDateEdit(gbKeys);
    DE1->setObjectName(QStringLiteral("DE1"));
    METime1 = timeEdit("METime1");
    DE2 = new ArcDateEdit(gbKeys);
    DE2->setObjectName(QStringLiteral("DE2"));
    METime2 = timeEdit("METime2");
    for (ArcDateEdit *d : {DE1, DE2})
        d->setMinimumWidth(d->fontMetrics().horizontalAdvance(QStringLiteral("00.00.00000")) + 30);
    period->addWidget(new QLabel(QStringLiteral("Период:  с"), gbKeys));
    period->addWidget(DE1);
    period->addWidget(METime1);
    period->addSpacing(6);
    period->addWidget(new QLabel(QStringLiteral("по"), gbKeys));
    period->addWidget(DE2);
    period->addWidget(METime2);
    period->addStretch(1);
    grid->addLayout(period, 0, 0, 1, 4);

    ComboDoor = lookUpCombo("ComboDoor", gbKeys);
    grid->addWidget(new QLabel(QStringLiteral("Проход:"), gbKeys), 1, 0, 1, 2);
    grid->addWidget(ComboDoor, 1, 2);

    ComboDir = new QComboBox(gbKeys);
    ComboDir->setObjectName(QStringLiteral("ComboDir"));
    ComboDir->addItems({QStringLiteral("Вход и выход"), QStringLiteral("Вход"), QStringLiteral("Выход")});
    ComboDir->setCurrentIndex(0);
    grid->addWidget(new QLabel(QStringLiteral("Направление:"), gbKeys), 2, 0, 1, 2);
    grid->addWidget(ComboDir, 2, 2);

    // Builds one row of check box, label and list. Checking the box enables the list and loads its
    // values the first time; unchecking disables it and drops the choice, so a later check starts
    // with nothing chosen. opened must point to a member of the window, since the slot uses it
    // long after this call.
    auto personKey = [&](int row, const char *checkName, const QString &label, QComboBox *&combo, const char *comboName,
                         const char *column, bool *opened) {
        auto *check = new QCheckBox(gbKeys);
        check->setObjectName(QString::fromLatin1(checkName));
        combo = lookUpCombo(comboName, gbKeys);
        combo->setEnabled(false);
        grid->addWidget(check, row, 0);
        grid->addWidget(new QLabel(label, gbKeys), row, 1);
        grid->addWidget(combo, row, 2);
        // The slot outlives this call, so it captures a copy of the pointer; the parameter combo
        // is only a reference.
        QComboBox *c = combo;
        connect(check, &QCheckBox::toggled, this, [this, c, column, opened](bool on) {
            c->setEnabled(on);
            if (on)
                openLookUp(c, column, opened);
            else
                c->setCurrentIndex(-1);
        });
        return check;
    };
    ChDep = personKey(3, "ChDep", QStringLiteral("Подразделение:"), ComboDep, "ComboDep", "DEP", &m_depOpened);
    ChFio = personKey(4, "ChFio", QStringLiteral("Фамилия:"), ComboFIO, "ComboFIO", "FIO", &m_fioOpened);
    ChTab = personKey(5, "ChTab", QStringLiteral("Табельный №:"), ComboTN, "ComboTN", "TABN", &m_tnOpened);

    // The card: by its code or by its ID.
    gbCard = new QGroupBox(QStringLiteral("Пропуск"), gbKeys);
    gbCard->setObjectName(QStringLiteral("gbCard"));
    gbCard->setFixedWidth(170);
    auto *card = new QGridLayout(gbCard);
    card->setContentsMargins(6, 2, 6, 4);
    card->setVerticalSpacing(2);
    rbHex = new QRadioButton(QStringLiteral("Hex-код:"), gbCard);
    rbHex->setObjectName(QStringLiteral("rbHex"));
    ComboHex = lookUpCombo("ComboHex", gbCard);
    rbCliN = new QRadioButton(QStringLiteral("ID карты:"), gbCard);
    rbCliN->setObjectName(QStringLiteral("rbCliN"));
    eCliN = new QSpinBox(gbCard);
    eCliN->setObjectName(QStringLiteral("eCliN"));
    eCliN->setRange(0, std::numeric_limits<int>::max());
    eCliN->setButtonSymbols(QAbstractSpinBox::NoButtons);
    eCliN->setEnabled(false);
    card->addWidget(rbHex, 0, 0);
    card->addWidget(ComboHex, 1, 0);
    card->addWidget(rbCliN, 2, 0);
    card->addWidget(eCliN, 3, 0);
    card->setRowStretch(4, 1);
    grid->addWidget(gbCard, 1, 3, 5, 1);
    // Both handlers act only when their button is switched on. The other button's field keeps its
    // state and value, which does no harm to the filter, because keys() goes by the checked
    // button.
    connect(rbHex, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            ComboHex->setEnabled(true);
            openLookUp(ComboHex, "NUM_KD", &m_hexOpened);
        }
    });
    connect(rbCliN, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            eCliN->setEnabled(true);
    });

    grid->setColumnStretch(2, 1);
    grid->setRowStretch(6, 1);
    return gbKeys;
}

QWidget *TFViewArc::buildEvents()
{
    gbEvents = new QGroupBox(QStringLiteral("Выбирать события"), this);
    gbEvents->setObjectName(QStringLiteral("gbEvents"));
    auto *box = new QVBoxLayout(gbEvents);
    box->setContentsMargins(4, 2, 4, 4);
    clbEvents = new TwoColumnList(gbEvents);
    clbEvents->setObjectName(QStringLiteral("clbEvents"));
    clbEvents->setContextMenuPolicy(Qt::CustomContextMenu);
    box->addWidget(clbEvents);

    pmEvents = new QMenu(this);
    pmEvents->setObjectName(QStringLiteral("pmEvents"));
    NSelectAll = pmEvents->addAction(QStringLiteral("Выделить все"));
    NSelectAll->setObjectName(QStringLiteral("NSelectAll"));
    NUnselectAll = pmEvents->addAction(QStringLiteral("Снять выделение"));
    NUnselectAll->setObjectName(QStringLiteral("NUnselectAll"));
    pmEvents->addSeparator();
    NSelectControlled = pmEvents->addAction(QStringLiteral("Выделить только контролируемые"));
    NSelectControlled->setObjectName(QStringLiteral("NSelectControlled"));
    connect(NSelectAll, &QAction::triggered, this, [this] { SetAllEvents(true); });
    connect(NUnselectAll, &QAction::triggered, this, [this] { SetAllEvents(false); });
    connect(NSelectControlled, &QAction::triggered, this, &TFViewArc::SelectControlledEvents);
    // For a scroll area this signal's point is in viewport coordinates, hence the viewport's
    // mapToGlobal() and not the list's.
    connect(clbEvents, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { pmEvents->popup(clbEvents->viewport()->mapToGlobal(at)); });
    return gbEvents;
}

QWidget *TFViewArc::buildReport()
{
    gbReport = new QGroupBox(QStringLiteral(" Отчёт "), this);
    gbReport->setObjectName(QStringLiteral("gbReport"));
    gbReport->setFixedWidth(311);
    auto *box = new QVBoxLayout(gbReport);
    box->setContentsMargins(6, 2, 6, 4);
    box->setSpacing(2);

    box->addWidget(new QLabel(QStringLiteral("Каталог для coхранения отчетов:"), gbReport));
    auto *folder = new QHBoxLayout;
    folder->setSpacing(2);
    DERep = new QLineEdit(gbReport);
    DERep->setObjectName(QStringLiteral("DERep"));
    auto *browse = new QToolButton(gbReport);
    browse->setObjectName(QStringLiteral("DERepButton"));
    browse->setText(QStringLiteral("…"));
    connect(browse, &QToolButton::clicked, this, [this] {
        const QString dir =
            QFileDialog::getExistingDirectory(this, QStringLiteral("Каталог для coхранения отчетов"), DERep->text());
        if (!dir.isEmpty())
            DERep->setText(dir.endsWith(u'/') ? dir : dir + u'/');
    });
    folder->addWidget(DERep, 1);
    folder->addWidget(browse);
    box->addLayout(folder);

    auto option = [this, box](const char *name, const QString &caption) {
        auto *c = new QCheckBox(caption, gbReport);
        c->setObjectName(QString::fromLatin1(name));
        // The caption ends with a colon: the box follows it.
        c->setLayoutDirection(Qt::RightToLeft);
        box->addWidget(c, 0, Qt::AlignLeft);
        return c;
    };
    ChColorRep = option("ChColorRep", QStringLiteral("Чередование фона строк в отчете:"));
    ChImgRep = option("ChImgRep", QStringLiteral("Вывод фотографий в отчет:"));
    ChStopRep = option("ChStopRep", QStringLiteral("Вывод стоп-кадра в отчет:"));

    box->addWidget(new QLabel(QStringLiteral("Максимальный размер фотографий в отчете:"), gbReport));
    auto *sizes = new QHBoxLayout;
    sizes->setSpacing(4);
    auto size = [this](const char *name) {
        auto *s = new SpinEdit(gbReport);
        s->setObjectName(QString::fromLatin1(name));
        s->setRange(20, 5000);
        s->setValue(300);
        return s;
    };
    seW = size("seW");
    seH = size("seH");
    sizes->addWidget(new QLabel(QStringLiteral("ширина:"), gbReport));
    sizes->addWidget(seW);
    sizes->addWidget(new QLabel(QStringLiteral("px"), gbReport));
    sizes->addSpacing(8);
    sizes->addWidget(new QLabel(QStringLiteral("высота:"), gbReport));
    sizes->addWidget(seH);
    sizes->addWidget(new QLabel(QStringLiteral("px"), gbReport));
    sizes->addStretch(1);
    box->addLayout(sizes);
    box->addStretch(1);
    return gbReport;
}

void TFViewArc::buildGrid()
{
    DBGridEh1 = new QTableView(spGrid);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    QWork = new ArcWorkModel(this);
    DBGridEh1->setModel(QWork);
    DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEh1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGridEh1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridEh1->setShowGrid(true);
    DBGridEh1->setWordWrap(false);
    DBGridEh1->setItemDelegateForColumn(ArcWorkModel::Guest, new CheckDelegate(DBGridEh1));
    // The selected row stays marked when the grid loses the focus.
    QPalette pal = DBGridEh1->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    DBGridEh1->setPalette(pal);
    QWork->setRedRowText(pal.color(QPalette::Base));

    QHeaderView *header = DBGridEh1->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setDefaultAlignment(Qt::AlignCenter | Qt::Alignment(Qt::TextWordWrap));
    header->setHighlightSections(false);
    header->setMinimumHeight(2 * header->fontMetrics().height() + 8);
    // Display widths in characters of the grid's font.
    const int digit = DBGridEh1->fontMetrics().horizontalAdvance(u'0');
    for (int c = 0; c < ArcWorkModel::ColumnCount; ++c)
        header->resizeSection(c, ArcWorkModel::displayWidth(c) * digit + 14);
    QHeaderView *rows = DBGridEh1->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(DBGridEh1->fontMetrics().height() + 4);
    rows->setFixedWidth(14);
    rows->setHighlightSections(false);
    connect(DBGridEh1->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { QWorkAfterScroll(); });
    // Rows placed from the last one: the grid's top asks for those above.
    connect(DBGridEh1->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value == DBGridEh1->verticalScrollBar()->minimum() && !m_reporting)
            fetchEarlier();
    });
    spGrid->addWidget(DBGridEh1);
    spGrid->setStretchFactor(0, 1);
}

void TFViewArc::buildPictures()
{
    pnImages = new QFrame(spGrid);
    pnImages->setObjectName(QStringLiteral("pnImages"));
    auto *box = new QHBoxLayout(pnImages);
    box->setContentsMargins(0, 0, 0, 0);
    spImages = new QSplitter(Qt::Horizontal, pnImages);
    spImages->setObjectName(QStringLiteral("spImages"));
    spImages->setChildrenCollapsible(false);
    box->addWidget(spImages);
    pnPhoto = picturePanel("pnPhoto", spImages, &IPhoto, "IPhoto");
    lbPhoto = tag(QStringLiteral(" Фото"), pnPhoto, "lbPhoto");
    pnVideo = picturePanel("pnVideo", spImages, &ICamera, "ICamera");
    lbVideo = tag(QStringLiteral(" Стоп-кадр"), pnVideo, "lbVideo");
    spImages->addWidget(pnPhoto);
    spImages->addWidget(pnVideo);
    // A stretch factor of 0 lets the photo keep its width, while the stop frame takes what a wider
    // window adds.
    spImages->setStretchFactor(0, 0);
    spImages->setStretchFactor(1, 1);
    spGrid->addWidget(pnImages);
    spGrid->setStretchFactor(1, 0);
    showPlaceholders();
}

void TFViewArc::restoreSizes()
{
    int photoWidth = kPhotoWidthDefault;
    int imagesHeight = kImagesHeightDefault;
    if (m_state.ini) {
        photoWidth = m_state.ini->readInteger(kFormSection, kPhotoWidth, photoWidth);
        imagesHeight = m_state.ini->readInteger(kFormSection, kImagesHeight, imagesHeight);
    }
    // Within what the window gives them; the grid and the stop frame take
    // the rest, now and whenever the window changes its size.
    auto place = [](QSplitter *splitter, int first, int size) {
        const QList<int> now = splitter->sizes();
        const int total = now.value(0) + now.value(1);
        // A splitter that has not been laid out yet reports no extent, and there is nothing to
        // divide.
        if (total <= 0)
            return;
        // With 600 px in all, the size is held between 40 and 540, so a stored 200 stays and 900
        // becomes 540. With only 60 px both bounds are 30 and the panes share equally. The lower
        // bound never exceeds the upper one, as qBound() requires.
        size = qBound(qMin(40, total / 2), size, qMax(total / 2, total - 60));
        splitter->setSizes(first == 0 ? QList<int>{size, total - size} : QList<int>{total - size, size});
    };
    place(spGrid, 1, imagesHeight);
    place(spImages, 0, photoWidth);
}

void TFViewArc::saveSizes()
{
    // A window that was never shown still has unlaid splitters, and saving their sizes would
    // overwrite the stored ones.
    if (!m_sizesRestored || !m_state.ini)
        return;
    m_state.ini->writeInteger(kFormSection, kPhotoWidth, spImages->sizes().value(0));
    m_state.ini->writeInteger(kFormSection, kImagesHeight, spGrid->sizes().value(1));
}

void TFViewArc::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Show events come again after hiding or minimising; the flag keeps those from undoing sizes
    // the operator has dragged since.
    if (!m_sizesRestored) {
        // The panes get their sizes once the window has its own.
        layout()->activate();
        restoreSizes();
        m_sizesRestored = true;
        DBGridEh1->setFocus();
        // The current row was chosen in the constructor, before the grid had its final height, so
        // it may lie outside the visible part now.
        const QModelIndex current = DBGridEh1->currentIndex();
        if (current.isValid())
            DBGridEh1->scrollTo(current);
    }
}

// --- opening -------------------------------------------------------------------------

void TFViewArc::FormCreate()
{
    const IniFile *ini = m_state.ini.get();
    auto readInt = [ini](const QString &key, int def) { return ini ? ini->readInteger(kParams, key, def) : def; };
    auto readBool = [ini](const QString &key, bool def) { return ini ? ini->readBool(kParams, key, def) : def; };

    // The report folder and the report options.
    QString folder = m_state.settings.reportFolder;
    if (folder.isEmpty())
        folder = m_state.siteFolder() + QStringLiteral("OUT_REPORTS/");
    DERep->setText(folder);
    ChImgRep->setChecked(readBool(QStringLiteral("ReportPhoto"), false));
    ChStopRep->setChecked(readBool(QStringLiteral("ReportStopK"), false));
    seW->setValue(readInt(QStringLiteral("ImgMaxWidth"), 300));
    seH->setValue(readInt(QStringLiteral("ImgMaxHeight"), 300));
    FilterText.clear();

    try {
        {
            QSqlQuery q = m_dm.open(SqlTexts::qParam);
            if (q.next())
                ChColorRep->setChecked(q.value(QStringLiteral("StripedRep")).toString().trimmed() == u'1');
        }

        // The event list: the ACS's names of the codes the viewer offers.
        const QString reportEvents =
            ini ? ini->readString(kParams, QStringLiteral("ReportEvents"), QString()) : QString();
        {
            QSqlQuery q = m_dm.open(SqlTexts::qEvents);
            while (q.next()) {
                const int code = q.value(0).toInt();
                const QString name = q.value(1).toString();
                m_eventNames.insert(code, name);
                auto *item = new QListWidgetItem(name, clbEvents);
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
                item->setToolTip(plainToolTip(name));
                const bool on = ArcFilter::startsChecked(code, reportEvents, m_dm.FindEvent(code));
                item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
                LEventCod.append(QString::number(code));
            }
        }

        // The doors.
        {
            QSqlQuery q = m_dm.open(SqlTexts::qDoors);
            while (q.next())
                ComboDoor->addItem(q.value(QStringLiteral("OPIS")).toString(), q.value(QStringLiteral("SNSN")).toInt());
        }
        ComboDoor->setCurrentIndex(-1);

        // The server's day up to its current minute.
        const QDateTime now = m_dm.ServerTime();
        const QDateTime at = now.isValid() ? now : Clock::currentDateTime();
        DE1->setDate(at.date());
        METime1->setText(QStringLiteral("00:00"));
        DE2->setDate(at.date());
        METime2->setText(at.time().toString(QStringLiteral("hh:mm")));
    } catch (const DbError &e) {
        MessageBox::error(this, e.text());
    }

    const int dir = readInt(QStringLiteral("ReportDir"), 0);
    ComboDir->setCurrentIndex(dir >= 0 && dir <= 2 ? dir : 0);
    const int door = readInt(QStringLiteral("ReportDoor"), -1);
    if (door > 0)
        ComboDoor->setCurrentIndex(ComboDoor->findData(door));

    ApplyFilter();
    if (QWork->isOpen())
        ToolBtnLastClick();
}

// --- the filter ------------------------------------------------------------------------

QTime TFViewArc::ReadTimeEdit(QLineEdit *edit)
{
    // displayText() keeps the mask's blanks in their places, while text() drops them, so a
    // half-filled time reaches the reader with its digits where they were typed. The edit then
    // shows the normalised text.
    const ArcFilter::TimeRead read = ArcFilter::readTimeEdit(edit->displayText());
    edit->setText(read.text);
    return read.time;
}

ArcFilter::Keys TFViewArc::keys()
{
    ArcFilter::Keys k;
    for (int i = 0; i < clbEvents->count(); ++i) {
        if (clbEvents->item(i)->checkState() == Qt::Checked)
            k.checkedCodes.append(LEventCod.value(i).toInt());
    }
    // The cast relies on ComboDir listing its entries in the order of ArcFilter::Direction. An
    // index of -1 is raised to 0.
    k.direction = ArcFilter::Direction(qBound(0, ComboDir->currentIndex(), 2));
    k.date1 = DE1->value();
    k.time1 = METime1->displayText();
    k.date2 = DE2->value();
    k.time2 = METime2->displayText();
    // -1 stands for no door chosen.
    k.door = ComboDoor->currentIndex() >= 0 ? ComboDoor->currentData().toInt() : -1;
    // A key counts only when its box is checked and a value that is not empty is chosen; otherwise
    // the optional stays empty. A checked box without a choice is thus the same as an unchecked
    // one.
    auto chosen = [](QCheckBox *check, QComboBox *combo) -> std::optional<QString> {
        if (check->isChecked() && combo->currentIndex() >= 0 && !combo->currentText().isEmpty())
            return combo->currentText();
        return std::nullopt;
    };
    k.dep = chosen(ChDep, ComboDep);
    k.fio = chosen(ChFio, ComboFIO);
    k.tabn = chosen(ChTab, ComboTN);
    // At most one of the two card keys is set. If rbHex is checked without a code chosen, neither
    // is, because the buttons exclude each other.
    if (rbHex->isChecked() && ComboHex->currentIndex() >= 0 && !ComboHex->currentText().isEmpty())
        k.hex = ComboHex->currentText();
    else if (rbCliN->isChecked())
        k.cliN = eCliN->value();
    return k;
}

void TFViewArc::ApplyFilter()
{
    FilterText.clear();
    std::optional<ArcFilter::Filter> filter = ArcFilter::build(keys());
    if (!filter) {
        // The rows shown stay, and so do the settings.
        MessageBox::warning(this, kNoEvents);
        return;
    }
    if (IniFile *ini = m_state.ini.get()) {
        ini->writeInteger(kParams, QStringLiteral("ReportDir"), ComboDir->currentIndex());
        ini->writeString(kParams, QStringLiteral("ReportEvents"), filter->reportEvents);
    }
    // The columns keep the widths the operator gave them.
    QHeaderView *header = DBGridEh1->horizontalHeader();
    QList<int> widths;
    for (int c = 0; c < header->count(); ++c)
        widths.append(header->sectionSize(c));
    QWork->close();
    showPlaceholders();
    METime1->setText(filter->time1);
    METime2->setText(filter->time2);
    if (IniFile *ini = m_state.ini.get())
        ini->writeInteger(kParams, QStringLiteral("ReportDoor"), filter->reportDoor);
    FilterText = filter->filterText;
    m_filter.reset();
    try {
        ArcFilter::boundToKey(*filter, lastArchiveKey(m_dm));
        QWork->open(m_dm, *filter, m_eventNames);
        m_filter = *filter;
    } catch (const DbError &e) {
        QWork->close();
        MessageBox::error(this, e.text());
    }
    for (int c = 0; c < widths.size() && c < header->count(); ++c)
        header->resizeSection(c, widths[c]);
    moveTo(0);
}

void TFViewArc::openLookUp(QComboBox *combo, const char *column, bool *opened)
{
    // The flag is set only after the whole list was read, so a failed attempt leaves it false and
    // the next use of the key asks the database again.
    if (*opened)
        return;
    // The distinct values of one archive column, kept for the window's life.
    const QString name = QString::fromLatin1(column);
    try {
        // The column name goes into the SQL text, as a name cannot be bound like a value. column
        // must therefore be a literal from the code, never operator input.
        QSqlQuery q = m_dm.open(QStringLiteral("select distinct %1 from TALMO_EVENT_ARC order by %1").arg(name));
        while (q.next()) {
            const QString value = q.value(0).toString();
            // Null and empty values are left out, because keys() would treat such a choice as no
            // key at all.
            if (!q.value(0).isNull() && !value.isEmpty())
                combo->addItem(value, value);
        }
        *opened = true;
    } catch (const DbError &e) {
        MessageBox::error(this, e.text());
    }
    // Adding the first item has made it current; the operator should start with no choice.
    combo->setCurrentIndex(-1);
    // The open list is as wide as its longest entry plus a margin, up to 600 px, although the
    // combo box itself stays narrow.
    combo->view()->setMinimumWidth(qMin(600, combo->view()->sizeHintForColumn(0) + 24));
}

void TFViewArc::SetAllEvents(bool checked)
{
    for (int i = 0; i < clbEvents->count(); ++i)
        clbEvents->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TFViewArc::SelectControlledEvents()
{
    // The controlled events are checked; the others keep their state.
    for (int i = 0; i < clbEvents->count(); ++i) {
        // FindEvent() answering anything but 0 marks a code as controlled; the code is found
        // through the row number shared with LEventCod.
        if (m_dm.FindEvent(LEventCod.value(i).toInt()) != 0)
            clbEvents->item(i)->setCheckState(Qt::Checked);
    }
}

void TFViewArc::ClearKeys()
{
    const QDate today = Clock::currentDate();
    // The period becomes the whole of today, from 00:00 to 00:00 of the next day. Only the
    // controls change here; the rows shown stay until ApplyFilter() runs.
    DE1->setDate(today);
    DE2->setDate(today.addDays(1));
    METime1->setText(QStringLiteral("00:00"));
    METime2->setText(QStringLiteral("00:00"));
    ComboDoor->setCurrentIndex(-1);
    ComboDir->setCurrentIndex(0);
    for (QCheckBox *c : {ChDep, ChFio, ChTab})
        c->setChecked(false);
    // Needed besides the loop above: setChecked(false) on a box that is already unchecked emits no
    // signal, and ComboHex has no check box.
    for (QComboBox *c : {ComboDep, ComboFIO, ComboTN, ComboHex})
        c->setCurrentIndex(-1);
    // Radio buttons of one group can be unchosen only with the rule lifted.
    for (QRadioButton *r : {rbHex, rbCliN}) {
        r->setAutoExclusive(false);
        r->setChecked(false);
        r->setAutoExclusive(true);
    }
    eCliN->setValue(0);
    SelectControlledEvents();
}

void TFViewArc::ToolBtnFiltrClick()
{
    ApplyFilter();
}

void TFViewArc::ToolBtnNoFiltrClick()
{
    // The keys must be cleared first, because ApplyFilter() reads them from the controls. The
    // cleared state is itself a filter, with today as its period.
    ClearKeys();
    ApplyFilter();
}

// --- navigation and the current row's pictures ------------------------------------------

void TFViewArc::moveTo(int row)
{
    // A row that does not exist is no error: the current row stays and the strip is brought up to
    // date, with placeholders if there is no current row.
    if (!QWork->isOpen() || row < 0 || row >= QWork->rowCount()) {
        QWorkAfterScroll();
        return;
    }
    // Keeps the operator's column while moving; without a current cell the column is -1 and
    // becomes 0.
    const int column = qMax(0, DBGridEh1->currentIndex().column());
    const QModelIndex target = QWork->index(row, column);
    // Setting the index that is already current emits no currentRowChanged, so the strip has to be
    // refreshed by hand.
    if (target == DBGridEh1->currentIndex()) {
        QWorkAfterScroll();
        return;
    }
    DBGridEh1->setCurrentIndex(target); // the row change follows
    DBGridEh1->scrollTo(target);
}

void TFViewArc::ToolBtnFirstClick()
{
    if (!QWork->isOpen())
        return;
    try {
        QWork->toFirst();
    } catch (const DbError &e) {
        MessageBox::error(this, e.text());
    }
    if (QWork->rowCount() > 0)
        moveTo(0);
}

void TFViewArc::ToolBtnPriorClick()
{
    if (!QWork->isOpen())
        return;
    if (DBGridEh1->currentIndex().row() == 0)
        fetchEarlier();
    const int row = DBGridEh1->currentIndex().row();
    if (row > 0)
        moveTo(row - 1);
}

void TFViewArc::ToolBtnNextClick()
{
    if (!QWork->isOpen())
        return;
    // Without a current row this is -1, so the button goes to row 0.
    const int row = DBGridEh1->currentIndex().row();
    // rowCount() covers only the rows fetched so far. At their end another batch is asked for, and
    // the count is then read again.
    if (row + 1 >= QWork->rowCount() && QWork->canFetchMore())
        QWork->fetchMore();
    if (row + 1 < QWork->rowCount())
        moveTo(row + 1);
}

void TFViewArc::ToolBtnLastClick()
{
    if (!QWork->isOpen())
        return;
    // One page read back from the filter's last row.
    try {
        QWork->toLast();
    } catch (const DbError &e) {
        MessageBox::error(this, e.text());
    }
    if (QWork->rowCount() > 0)
        moveTo(QWork->rowCount() - 1);
}

void TFViewArc::fetchEarlier()
{
    if (!QWork->canFetchEarlier())
        return;
    QScrollBar *bar = DBGridEh1->verticalScrollBar();
    const int before = QWork->rowCount();
    try {
        QWork->fetchEarlier();
    } catch (const DbError &e) {
        MessageBox::error(this, e.text());
        return;
    }
    // The grid scrolls by rows; its range follows the new rows only at its
    // next layout, so it is widened here for the rows in sight to stay.
    const int added = QWork->rowCount() - before;
    if (added > 0) {
        bar->setMaximum(bar->maximum() + added);
        bar->setValue(bar->value() + added);
    }
}

void TFViewArc::keyPressEvent(QKeyEvent *event)
{
    // Esc would close the window and lose the filter keys typed: the
    // window closes by "Выход" and its close box only.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFViewArc::showPlaceholders()
{
    IPhoto->setPicture(m_noPhoto);
    ICamera->setPicture(m_noStopFrame);
}

void TFViewArc::QWorkAfterScroll()
{
    // A report reads the rows on its own; the strip waits for its end.
    if (m_reporting)
        return;
    const int row = DBGridEh1->currentIndex().row();
    // Moves the mark in the vertical header; -1 takes it away.
    QWork->setCurrentRow(row);
    // Shown before the new pictures are looked up, so that no early return or failed query can
    // leave the former row's pictures beside this one.
    showPlaceholders();
    if (!QWork->isOpen() || row < 0)
        return;
    RowPictures pictures;
    try {
        pictures = rowPictures(m_dm, QWork->row(row), m_state.acsPhotoFlag);
    } catch (const DbError &) {
        return; // the placeholders stay
    }
    // Each picture is handled by itself: one that cannot be decoded gives a null image and keeps
    // its placeholder, while the other is still shown.
    const QImage photo = EventArchive::decodePicture(pictures.photo);
    if (!photo.isNull())
        IPhoto->setPicture(QPixmap::fromImage(photo));
    const QImage frame = EventArchive::decodePicture(pictures.stopFrame);
    if (!frame.isNull())
        ICamera->setPicture(QPixmap::fromImage(frame));
}

// --- the reports -------------------------------------------------------------------------

ReportText::Options TFViewArc::options() const
{
    ReportText::Options o;
    // The folder comes from the settings, not from the edit, so it is up to date only after
    // StartRep(). The sizes and check boxes are read live.
    o.folder = m_state.settings.reportFolder;
    o.striped = ChColorRep->isChecked();
    o.photo = ChImgRep->isChecked();
    o.stopFrame = ChStopRep->isChecked();
    o.maxWidth = seW->value();
    o.maxHeight = seH->value();
    return o;
}

ReportText::Heading TFViewArc::StartRep()
{
    IniFile *ini = m_state.ini.get();
    const QString typed = QDir::fromNativeSeparators(DERep->text().trimmed());
    if (!typed.isEmpty()) {
        const QString folder = typed.endsWith(u'/') ? typed : typed + u'/';
        if (ini)
            ini->writeString(kParams, QStringLiteral("ReportPath"), folder);
        m_state.settings.reportFolder = QDir::isRelativePath(folder) ? m_state.siteFolder() + folder : folder;
    }
    if (ini) {
        ini->writeBool(kParams, QStringLiteral("ReportPhoto"), ChImgRep->isChecked());
        ini->writeBool(kParams, QStringLiteral("ReportStopK"), ChStopRep->isChecked());
        ini->writeInteger(kParams, QStringLiteral("ImgMaxWidth"), seW->value());
        ini->writeInteger(kParams, QStringLiteral("ImgMaxHeight"), seH->value());
    }
    // The period as the keys stand now; a time edit beside a date is normalised.
    if (!DE1->isEmpty())
        ReadTimeEdit(METime1);
    if (!DE2->isEmpty())
        ReadTimeEdit(METime2);
    const QDateTime from = ArcFilter::periodStart(DE1->value(), METime1->text());
    const QDateTime to = ArcFilter::periodEnd(DE2->value(), METime2->text());
    const QString door = ComboDoor->currentIndex() >= 0 ? ComboDoor->currentText() : QString();
    return ReportText::heading(door, ArcFilter::Direction(qBound(0, ComboDir->currentIndex(), 2)), from, to);
}

void TFViewArc::ToolBtnRepClick()
{
    makeReport(Format::Html);
}

void TFViewArc::ToolBtnXlsClick()
{
    makeReport(Format::Xlsx);
}

void TFViewArc::ToolBtnOooClick()
{
    makeReport(Format::Ods);
}

void TFViewArc::makeReport(Format format)
{
    if (!QWork->isOpen() || QWork->rowCount() == 0 || !m_filter)
        return;
    if (format != Format::Html) {
        const QString refusal =
            format == Format::Xlsx ? ReportText::xlsxSizeRefusal(options()) : ReportText::odsSizeRefusal(options());
        if (!refusal.isEmpty()) {
            MessageBox::information(this, refusal);
            return;
        }
    }
    const ReportText::Heading heading = StartRep();
    ReportWriters::Job job;
    job.options = options();
    job.heading = heading;
    job.filterText = FilterText;
    const QString extension = format == Format::Html ? QStringLiteral(".html")
        : format == Format::Xlsx                     ? QStringLiteral(".xlsx")
                                                     : QStringLiteral(".ods");
    job.file = ReportText::reportFile(job.options.folder, heading, extension);
    QDir().mkpath(job.options.folder);
    // A file that cannot be written is told before any row or picture is read.
    if (const QString unwritable = ReportWriters::checkWritable(job.file); !unwritable.isEmpty()) {
        MessageBox::error(this, format == Format::Ods ? QStringLiteral("Не удалось создать отчет! Ошибка:\n") + unwritable
                                                      : unwritable);
        return;
    }

    // The rows of the applied filter, read anew page by page; the grid
    // stays where it is and does not follow them.
    ReportRows rows(m_dm, *m_filter, m_eventNames);
    PictureExport pictures(m_dm, job.options.folder, Clock::currentDate());
    QString error;
    {
        TFProgress progress(this);
        progress.setWindowTitle(heading.title);
        m_reporting = true;
        DBGridEh1->setEnabled(false);
        try {
            progress.PBar->setRange(0, qMax(1, rows.count()));
            progress.PBar->setValue(0);
            progress.move(geometry().center() - progress.rect().center());
            progress.show();
            const ReportWriters::Step step = [&progress] { progress.stepIt(); };
            // After the last row the bar starts again for the file's end.
            const ReportWriters::Finishing finishing = [&progress](qint64 done, qint64 total) {
                progress.showPart(QStringLiteral("Сохранение файла: %p%"), done, total);
            };
            switch (format) {
            case Format::Html:
                error = ReportWriters::writeHtml(job, rows, pictures, step);
                break;
            case Format::Xlsx:
                error = ReportWriters::writeXlsx(job, rows, pictures, step, finishing);
                break;
            case Format::Ods:
                error = ReportWriters::writeOds(job, rows, pictures, step, finishing);
                break;
            }
        } catch (const DbError &e) {
            error = e.text();
        }
        m_reporting = false;
        DBGridEh1->setEnabled(true);
        // The strip shows the current row again (the Calc report leaves it).
        if (format != Format::Ods)
            QWorkAfterScroll();
        progress.close();
    }
    if (!error.isEmpty()) {
        MessageBox::error(
            this, format == Format::Ods ? QStringLiteral("Не удалось создать отчет! Ошибка:\n") + error : error);
        return;
    }
    if (!MessageBox::openDocument(job.file))
        MessageBox::information(this, QStringLiteral("Отчет создан."));
}
