#pragma once

#include "ArcFilter.h"
#include "ArcRows.h"
#include "ArcWorkModel.h"
#include "ReportText.h"

#include <QDateEdit>
#include <QDialog>
#include <QHash>
#include <QListWidget>
#include <QPixmap>
#include <QStringList>

#include <optional>

class PictureBox;
class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QSpinBox;
class QSplitter;
class QTableView;
class QToolBar;
class TDMTalmo;
struct RuntimeState;

// A date picker that may be empty (no bound of the period).
class ArcDateEdit : public QDateEdit
{
    Q_OBJECT

public:
    explicit ArcDateEdit(QWidget *parent = nullptr);
    bool isEmpty() const;
    void clearDate();
    // The date, or a null one when empty.
    QDate value() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// The event list: check boxes in two columns, filled top to bottom.
class TwoColumnList : public QListWidget
{
    Q_OBJECT

public:
    explicit TwoColumnList(QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;
};

// The event archive viewer: the filter, the grid of archive rows with the
// photo and stop frame of the current one, and the three reports.
class TFViewArc : public QDialog
{
    Q_OBJECT

public:
    // The placeholders are the main window's pictures of no photo and no stop frame.
    TFViewArc(RuntimeState &state, TDMTalmo &dm, const QPixmap &noPhoto, const QPixmap &noStopFrame,
              QWidget *parent = nullptr);
    ~TFViewArc() override;

    static constexpr int HelpContext = 111;

    void ApplyFilter();
    // Normalises the edit's "hh:nn" text; answers its time.
    QTime ReadTimeEdit(QLineEdit *edit);
    void SetAllEvents(bool checked);
    void SelectControlledEvents();
    void ClearKeys(); // ToolBtnClear

    void ToolBtnFirstClick();
    void ToolBtnPriorClick();
    void ToolBtnNextClick();
    void ToolBtnLastClick();
    void ToolBtnFiltrClick();
    void ToolBtnNoFiltrClick();
    void ToolBtnRepClick();
    void ToolBtnXlsClick();
    void ToolBtnOooClick();

    // The row-change handling: the current row's pictures in the strip.
    void QWorkAfterScroll();

    QString FilterText;
    // The codes of the event list's entries, as text, at the same indexes.
    QStringList LEventCod;

    QToolBar *ToolBar1;
    QAction *ToolBtnFirst;
    QAction *ToolBtnPrior;
    QAction *ToolBtnNext;
    QAction *ToolBtnLast;
    QAction *ToolBtnFiltr;
    QAction *ToolBtnNoFiltr;
    QAction *ToolBtnClear;
    QAction *ToolBtnRep;
    QAction *ToolBtnXls;
    QAction *ToolBtnOoo;
    QAction *ToolBtnExit;

    QFrame *pnTop;
    QGroupBox *gbKeys;
    ArcDateEdit *DE1;
    QLineEdit *METime1;
    ArcDateEdit *DE2;
    QLineEdit *METime2;
    QComboBox *ComboDoor;
    QComboBox *ComboDir;
    QCheckBox *ChDep;
    QComboBox *ComboDep;
    QCheckBox *ChFio;
    QComboBox *ComboFIO;
    QCheckBox *ChTab;
    QComboBox *ComboTN;
    QGroupBox *gbCard;
    QRadioButton *rbHex;
    QComboBox *ComboHex;
    QRadioButton *rbCliN;
    QSpinBox *eCliN;

    QGroupBox *gbEvents;
    TwoColumnList *clbEvents;
    QMenu *pmEvents;
    QAction *NSelectAll;
    QAction *NUnselectAll;
    QAction *NSelectControlled;

    QGroupBox *gbReport;
    QLineEdit *DERep;
    QCheckBox *ChColorRep;
    QCheckBox *ChImgRep;
    QCheckBox *ChStopRep;
    QSpinBox *seW;
    QSpinBox *seH;

    QSplitter *spGrid;
    QTableView *DBGridEh1;
    ArcWorkModel *QWork;
    QFrame *pnImages;
    QSplitter *spImages;
    QFrame *pnPhoto;
    PictureBox *IPhoto;
    QLabel *lbPhoto;
    QFrame *pnVideo;
    PictureBox *ICamera;
    QLabel *lbVideo;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildToolBar();
    QWidget *buildKeys();
    QWidget *buildEvents();
    QWidget *buildReport();
    void buildGrid();
    void buildPictures();
    void FormCreate();
    void restoreSizes();
    void saveSizes();

    ArcFilter::Keys keys();
    void openLookUp(QComboBox *combo, const char *column, bool *opened);
    void moveTo(int row);
    // Places the rows above the grid's first when there are more, keeping
    // the rows in sight where they are.
    void fetchEarlier();
    void showPlaceholders();

    // StartRep: saves the options and works out the report's heading.
    ReportText::Heading StartRep();
    ReportText::Options options() const;
    enum class Format { Html, Xlsx, Ods };
    void makeReport(Format format);

    RuntimeState &m_state;
    TDMTalmo &m_dm;
    QPixmap m_noPhoto;
    QPixmap m_noStopFrame;
    QHash<int, QString> m_eventNames;
    // The filter QWork runs now; the reports read its rows anew.
    std::optional<ArcFilter::Filter> m_filter;
    bool m_reporting = false;
    bool m_depOpened = false;
    bool m_fioOpened = false;
    bool m_tnOpened = false;
    bool m_hexOpened = false;
    bool m_sizesRestored = false;
};
