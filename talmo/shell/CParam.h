#pragma once

#include "common/LoginParams.h"

#include <QDialog>

class IniFile;
class QComboBox;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The database connection parameters dialog, offered once when connecting fails.
// ComboDriver picks the backend; the rows it does not use are hidden, and for
// an SQLite file EBase holds the file with BBFile to choose it.
class TFCParam : public QDialog
{
    Q_OBJECT

public:
    TFCParam(IniFile &ini, QByteArray xorKey, QWidget *parent = nullptr);

    QLabel *LError;
    QComboBox *ComboDriver; // item data: QODBC, QPSQL, QSQLITE
    QComboBox *ComboYear;
    QLineEdit *EHost;
    QLineEdit *EBase;
    QToolButton *BBFile;
    QLineEdit *EUser;
    QLineEdit *EPass;
    QPushButton *BBOK;
    QPushButton *BBClose;
    QString Sect;

    void setValues(const LoginParams &p);
    QString XorEncode(const QString &source) const;
    void BBOKClick();
    void BBFileClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void ComboDriverChange();

    QFormLayout *m_form;
    QHBoxLayout *m_baseRow;
    IniFile &m_ini;
    QByteArray m_key;
};
