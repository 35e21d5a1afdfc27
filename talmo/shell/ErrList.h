#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

// The list of statements that failed during the database update.
class TFErrList : public QDialog
{
    Q_OBJECT

public:
    explicit TFErrList(QWidget *parent = nullptr);

    QPlainTextEdit *REList;
    QPushButton *BBPrint;
    QPushButton *BBSave;
    QPushButton *BBClose;
    QString SPath; // file name the save command proposes

    QStringList lines() const;
    void appendLines(const QStringList &lines);

    // Writes the lines as Windows-1251 text with CR LF; false with *error on failure.
    static bool saveLines(const QString &fileName, const QStringList &lines, QString *error);

    void BBPrintClick();
    void BBSaveClick();
};
