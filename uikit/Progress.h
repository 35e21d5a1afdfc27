#pragma once

#include <QWidget>

class QProgressBar;

// A small window with one progress bar, stepped by its caller.
class TFProgress : public QWidget
{
    Q_OBJECT

public:
    explicit TFProgress(QWidget *parent = nullptr);

    QProgressBar *PBar;

    // Moves the bar one step and repaints at once (the caller is busy).
    void stepIt();
    // Shows `done` of `total` under its own text ("%p%" for the percentage)
    // and repaints at once.
    void showPart(const QString &format, qint64 done, qint64 total);
};
