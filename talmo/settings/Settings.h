#pragma once

#include "Doors.h"
#include "Operators.h"
#include "SettingsStore.h"

#include <QComboBox>
#include <QDialog>
#include <QList>

class CamerasPage;
class DoorsPage;
class QAction;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QToolBar;
class QToolButton;
class SoundPlayer;
class TDMTalmo;
class TSVideoPage;
struct RuntimeState;

// A colour choice: the sixteen standard colours by name, the colour held
// when it is none of them, and "other" opening the colour dialog. Values are
// the stored integers (red in the low byte).
class ColorBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ColorBox(QWidget *parent = nullptr);
    int value() const;
    void setValue(int value);

private:
    void chosen(int index);
    int m_value = 0;
};

// A file or folder name with a browse button beside it.
class FileEdit : public QWidget
{
    Q_OBJECT

public:
    enum Kind { OpenFile, Folder };
    FileEdit(Kind kind, const QString &filter, QWidget *parent = nullptr);
    QString text() const;
    void setText(const QString &text);
    QLineEdit *edit() const { return m_edit; }
    QToolButton *button() const { return m_browse; }

private:
    void browse();
    Kind m_kind;
    QString m_filter;
    QLineEdit *m_edit;
    QToolButton *m_browse;
};

// FSettings: the settings of this workstation and of the site, page by page.
// Saving does not close it; it is created anew for every opening.
class TFSettings : public QDialog
{
    Q_OBJECT

public:
    static constexpr int HelpContext = 101;

    TFSettings(RuntimeState &state, TDMTalmo &dm, QWidget *parent = nullptr);
    ~TFSettings() override;

    // The pages, in their order.
    QTabWidget *PageControl1;
    QWidget *TSEvent, *TSCamera, *TSVideo, *TSDoors, *TSView, *TSSound, *TSUsers, *TSArc, *TSRenew;
    QPushButton *BBSave, *BBExit;

    // Events.
    QLineEdit *EVers;
    QListWidget *clbEvents;
    QList<int> LEventCod; // the codes of clbEvents' lines, line for line

    // IP cameras and passages.
    CamerasPage *camerasPage;
    DoorsPage *doorsPage;

    // Integrated video: the video server's login (on the page below).
    QLineEdit *EGUser, *EGPassw;
    TSVideoPage *videoPage;

    // Image.
    QSpinBox *seNLines, *seBlink, *seBorder;
    QComboBox *FontComboBox;
    ColorBox *ColorBoxOur, *ColorBoxGuest, *ColorBoxAPers, *ColorBoxBList;
    ColorBox *ColorBoxOpenD, *ColorBoxProhibit, *ColorBoxDouble, *ColorBoxUnknow, *ColorBoxQOut, *ColorBoxAllow;
    QCheckBox *chOpenD, *chProhibit, *chUnknow, *chQOut;

    // Sound.
    QCheckBox *chSound;
    FileEdit *fnBList, *fnProhibit, *fnQOut, *fnRepeat, *fnGuest, *fnOpenD;
    QToolButton *sbBlack, *sbProhibit, *sbQOut, *sbRepeat, *sbGuest, *sbOpenD;

    // Users.
    QToolBar *DBNavigator2;
    QAction *navFirst, *navPrior, *navNext, *navLast, *navInsert;
    QToolButton *sbMinusU, *sbCancelU;
    QTableWidget *DBGridEh2;
    QLineEdit *ELog;
    QCheckBox *ChA, *ChU;
    QRadioButton *rbPassw;
    QGroupBox *GBPassw;
    QLineEdit *EPass, *EPass2;
    QPushButton *bSaveU;

    // Archive.
    QSpinBox *seTermin;
    FileEdit *DERep;
    QCheckBox *ChColorRep;

    // Update.
    QButtonGroup *RGRenew;
    QGroupBox *GBHttp, *GBNet;
    QLabel *LHttp, *LHttp1, *LNet;
    QLineEdit *Ehttp;
    FileEdit *ENet;

    // Handlers.
    void FormCreate();
    SettingsStore::SaveResult BBSaveClick();
    void clbEventsClickCheck(int line);
    void sbBlackClick(QToolButton *button);
    void RGRenewClick();
    void TSCameraEnter();
    void TSDoorsEnter();
    void FormClose();
    void done(int result) override;
    // Esc, the close box and "Выход": with something typed and not saved,
    // asked first; closes at once when nothing changed.
    void reject() override;
    bool unsavedChanges() const;
    static inline const QString CloseQuestion =
        QStringLiteral("Изменения не сохранены. Закрыть окно настроек без сохранения?");

    // The users page.
    void qOperAfterScroll();
    void rbPasswClick();
    void navInsertClick();
    void moveTo(int row);
    void sbMinusUClick();
    void sbCancelUClick();
    void bSaveUClick();
    const QList<Operators::Row> &operators() const { return m_opers; }
    int currentOperator() const { return m_current; }

    // The sound buttons' player (started sounds are counted).
    SoundPlayer *player() const { return m_player; }

private:
    QWidget *buildEvents();
    QWidget *buildVideo();
    QWidget *buildView();
    QWidget *buildSound();
    QWidget *buildUsers();
    QWidget *buildArc();
    QWidget *buildRenew();
    QWidget *page(QWidget *content, const char *name, int helpContext);
    // The mask dialog of an IP camera or a channel, or a camera's test frame:
    // the mask chosen, nothing when cancelled (always nothing for a test frame).
    std::optional<CropMask> showMaskDialog(const Doors::MaskRequest &request);

    // The controls from the model and back.
    void showModel();
    void takeModel(SettingsStore::Model &m) const;
    void loadOperators(std::optional<int> keepN);
    void showOperators();

    RuntimeState &m_state;
    TDMTalmo &m_dm;
    SettingsStore::Model m_model;
    SettingsStore::Model m_saved; // the pages as shown after loading or the last save
    SoundPlayer *m_player;
    const bool m_reopenBefore; // the data module's setting before the dialog
    QList<QPair<QToolButton *, FileEdit *>> m_soundRows;
    QList<Operators::Row> m_opers;
    int m_current = -1;
};
