#include "Progress.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

TFProgress::TFProgress(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("FProgress"));
    setWindowModality(Qt::ApplicationModal);
    PBar = new QProgressBar(this);
    PBar->setObjectName(QStringLiteral("PBar"));
    PBar->setTextVisible(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(PBar);
    resize(420, 60);
}

void TFProgress::stepIt()
{
    PBar->setValue(PBar->value() + 1);
    PBar->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TFProgress::showPart(const QString &format, qint64 done, qint64 total)
{
    // Per mille: the bar's range is an int, a file's bytes need not be.
    if (PBar->format() != format || PBar->maximum() != 1000) {
        PBar->setFormat(format);
        PBar->setRange(0, 1000);
    }
    PBar->setValue(total > 0 ? int(std::min(done, total) * 1000 / total) : 1000);
    PBar->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
