#include "CParam.h"

#include "common/IniFile.h"
#include "common/XorCodec.h"
#include "uikit/MessageBox.h"
#include "uikit/PlainText.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

TFCParam::TFCParam(IniFile &ini, QByteArray xorKey, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
    , m_ini(ini)
    , m_key(std::move(xorKey))
{
    setObjectName(QStringLiteral("FCParam"));
    setWindowTitle(QStringLiteral("Параметры соединения с БД"));
    QFont f = font();
    f.setBold(true);
    setFont(f);

    LError = plainLabel(new QLabel(this));
    LError->setObjectName(QStringLiteral("LError"));
    LError->setStyleSheet(QStringLiteral("color: red;"));
    LError->setWordWrap(true);
    ComboDriver = new QComboBox(this);
    ComboDriver->setObjectName(QStringLiteral("ComboDriver"));
    ComboDriver->addItem(QStringLiteral("MS SQL Server (ODBC)"), QStringLiteral("QODBC"));
    ComboDriver->addItem(QStringLiteral("PostgreSQL"), QStringLiteral("QPSQL"));
    ComboDriver->addItem(QStringLiteral("Файл SQLite"), QStringLiteral("QSQLITE"));
    ComboYear = new QComboBox(this);
    ComboYear->setObjectName(QStringLiteral("ComboYear"));
    ComboYear->addItems({QStringLiteral("MSSQL 2000"), QStringLiteral("MSSQL 2005")});
    EHost = new QLineEdit(this);
    EHost->setObjectName(QStringLiteral("EHost"));
    EBase = new QLineEdit(this);
    EBase->setObjectName(QStringLiteral("EBase"));
    BBFile = new QToolButton(this);
    BBFile->setObjectName(QStringLiteral("BBFile"));
    BBFile->setText(QStringLiteral("..."));
    BBFile->setToolTip(QStringLiteral("Выбрать файл"));
    EUser = new QLineEdit(this);
    EUser->setObjectName(QStringLiteral("EUser"));
    EPass = new QLineEdit(this);
    EPass->setObjectName(QStringLiteral("EPass"));
    EPass->setEchoMode(QLineEdit::Password);
    EPass->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    BBOK = new QPushButton(QStringLiteral("Выполнить"), this);
    BBOK->setObjectName(QStringLiteral("BBOK"));
    BBOK->setDefault(true);
    BBClose = new QPushButton(QStringLiteral("Выход"), this);
    BBClose->setObjectName(QStringLiteral("BBClose"));

    m_form = new QFormLayout;
    m_baseRow = new QHBoxLayout;
    m_baseRow->setSpacing(2);
    m_baseRow->addWidget(EBase, 1);
    m_baseRow->addWidget(BBFile);
    m_form->addRow(QStringLiteral("Тип базы данных"), ComboDriver);
    m_form->addRow(QStringLiteral("Версия SQL-сервера"), ComboYear);
    m_form->addRow(QStringLiteral("Имя SQL-сервера"), EHost);
    m_form->addRow(QStringLiteral("База данных"), m_baseRow);
    m_form->addRow(QStringLiteral("Пользователь"), EUser);
    m_form->addRow(QStringLiteral("Пароль"), EPass);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BBOK);
    buttons->addWidget(BBClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(LError);
    layout->addLayout(m_form);
    layout->addLayout(buttons);

    connect(BBOK, &QPushButton::clicked, this, &TFCParam::BBOKClick);
    connect(BBClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(BBFile, &QToolButton::clicked, this, &TFCParam::BBFileClick);
    connect(ComboDriver, &QComboBox::currentIndexChanged, this, &TFCParam::ComboDriverChange);
    ComboDriverChange();
    resize(440, sizeHint().height());
}

void TFCParam::ComboDriverChange()
{
    const QString driver = ComboDriver->currentData().toString();
    const bool sqlServer = driver == QLatin1String("QODBC");
    const bool sqlite = driver == QLatin1String("QSQLITE");
    m_form->setRowVisible(ComboYear, sqlServer);
    m_form->setRowVisible(EHost, !sqlite);
    m_form->setRowVisible(EUser, !sqlite);
    m_form->setRowVisible(EPass, !sqlite);
    BBFile->setVisible(sqlite);
    if (auto *label = qobject_cast<QLabel *>(m_form->labelForField(EHost)))
        label->setText(sqlServer ? QStringLiteral("Имя SQL-сервера") : QStringLiteral("Сервер PostgreSQL"));
    EHost->setPlaceholderText(sqlServer ? QString() : QStringLiteral("имя[:порт][,имя2[:порт]]"));
    // Help on the field itself: what a site with a standby server enters.
    EHost->setToolTip(
        sqlServer ? QStringLiteral("Сервер или прослушиватель группы доступности (listener): имя[\\экземпляр] или "
                                   "имя,порт. Драйвер Microsoft подключается к основной реплике сам "
                                   "(MultiSubnetFailover=Yes)")
                  : QStringLiteral("Один сервер (имя или имя:порт) или несколько через запятую, например "
                                   "db1:5432,db2:5432: подключение идёт к тому из них, который принимает запись "
                                   "(основной); резервный сервер, не ставший основным, не подходит"));
    if (auto *label = qobject_cast<QLabel *>(m_form->labelForField(m_baseRow)))
        label->setText(sqlite ? QStringLiteral("Файл базы данных") : QStringLiteral("База данных"));
    EBase->setPlaceholderText(sqlite ? QStringLiteral("от папки программы") : QString());
    layout()->activate();
    resize(width(), sizeHint().height());
}

void TFCParam::BBFileClick()
{
    // Talmo.INI lies in the program folder, against which the file is read.
    const QString folder = QFileInfo(m_ini.fileName()).absolutePath();
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Файл базы данных"), QDir(folder).absoluteFilePath(EBase->text()),
        QStringLiteral("Базы данных SQLite (*.db *.sqlite *.sqlite3);;Все файлы (*)"));
    if (!file.isEmpty())
        EBase->setText(sqliteFileSetting(folder, file));
}

void TFCParam::setValues(const LoginParams &p)
{
    ComboDriver->setCurrentIndex(ComboDriver->findData(p.qtDriver()));
    ComboYear->setCurrentIndex(p.mssql == 2005 ? 1 : 0);
    EHost->setText(p.hostName);
    EBase->setText(p.database);
    EUser->setText(p.userName);
    EPass->setText(p.password);
}

QString TFCParam::XorEncode(const QString &source) const
{
    return XorCodec::encodeText(source, m_key);
}

void TFCParam::BBOKClick()
{
    LoginParams p;
    p.driver = ComboDriver->currentData().toString();
    p.hostName = EHost->text();
    p.database = EBase->text();
    p.userName = EUser->text();
    p.password = EPass->text();
    p.mssql = ComboYear->currentIndex() == 1 ? 2005 : 2000;
    if (!p.writeDialogKeys(m_ini, Sect, m_key)) {
        // Without the file the retry would use the old values; let the operator see why.
        MessageBox::error(this,
                          QStringLiteral("Не удалось записать файл %1: %2").arg(m_ini.fileName(), m_ini.lastError()));
        return;
    }
    accept();
}

void TFCParam::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    raise();
    activateWindow();
}
