#include "ErrList.h"

#include "common/Cp1251.h"
#include "common/SiteFolder.h"
#include "uikit/MessageBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QTextDocument>
#include <QVBoxLayout>

TFErrList::TFErrList(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FErrList"));
    setWindowTitle(QStringLiteral("Список ошибок"));

    REList = new QPlainTextEdit(this);
    REList->setObjectName(QStringLiteral("REList"));
    REList->setReadOnly(true);
    REList->setLineWrapMode(QPlainTextEdit::NoWrap);
    REList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    font.setBold(true);
    REList->setFont(font);

    BBPrint = new QPushButton(QStringLiteral("Печать"), this);
    BBPrint->setObjectName(QStringLiteral("BBPrint"));
    BBSave = new QPushButton(QStringLiteral("Сохранить"), this);
    BBSave->setObjectName(QStringLiteral("BBSave"));
    BBClose = new QPushButton(QStringLiteral("Выход"), this);
    BBClose->setObjectName(QStringLiteral("BBClose"));

    auto *bar = new QHBoxLayout;
    bar->addWidget(BBPrint);
    bar->addWidget(BBSave);
    bar->addStretch(1);
    bar->addWidget(BBClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(REList, 1);
    layout->addLayout(bar);

    connect(BBPrint, &QPushButton::clicked, this, &TFErrList::BBPrintClick);
    connect(BBSave, &QPushButton::clicked, this, &TFErrList::BBSaveClick);
    connect(BBClose, &QPushButton::clicked, this, &QDialog::reject);
    resize(640, 420);
}

QStringList TFErrList::lines() const
{
    const QString text = REList->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

void TFErrList::appendLines(const QStringList &lines)
{
    for (const QString &l : lines)
        REList->appendPlainText(l);
}

void TFErrList::BBPrintClick()
{
    QPrinter printer;
    printer.setDocName(QStringLiteral("Error list"));
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QTextDocument doc;
    doc.setDefaultFont(REList->font());
    doc.setPlainText(REList->toPlainText());
    doc.print(&printer);
}

bool TFErrList::saveLines(const QString &fileName, const QStringList &lines, QString *error)
{
    QByteArray data;
    for (const QString &l : lines)
        data += Cp1251::fromUnicode(l) + "\r\n";
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

void TFErrList::BBSaveClick()
{
    const QStringList all = lines();
    if (all.isEmpty())
        return;
    QString proposed = SPath;
    if (proposed.isEmpty()) {
        // The first line names the file; characters a file name cannot hold are left out.
        QString first = all.first();
        first.remove(u'/');
        proposed = SiteFolder::of(QCoreApplication::applicationDirPath()) + first + QStringLiteral(".txt");
    }
    const QString name = MessageBox::getSaveFileName(this, BBSave->text(), proposed,
                                                     QStringLiteral("Текстовые файлы (*.txt)"));
    if (!name.isEmpty()) {
        QString error;
        if (!saveLines(name, all, &error)) {
            MessageBox::error(this, QStringLiteral("Не удалось сохранить файл %1: %2").arg(name, error));
            return;
        }
    }
    accept();
}
