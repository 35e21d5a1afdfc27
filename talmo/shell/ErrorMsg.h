#pragma once

#include <QDialog>

class QFrame;
class QLabel;

// The red window shown while the ACS link is being restored.
class TFErrorMsg : public QDialog
{
    Q_OBJECT

public:
    explicit TFErrorMsg(QWidget *parent = nullptr);

    QFrame *Panel1;
    QLabel *Label1;
    QLabel *Label2;

    static QString attemptText(int attempt);
    void showAttempt(int attempt);
};
