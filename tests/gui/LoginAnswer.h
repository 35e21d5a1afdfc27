#pragma once

// Answers the operator login dialog that the next call opens, with these
// credentials (the dialog is closed whatever it makes of them).

#include "talmo/shell/Passw.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>

inline void answerLogin(const QString &user, const QString &password)
{
    QTimer::singleShot(0, [user, password] {
        auto *d = qobject_cast<TFPassw *>(QApplication::activeModalWidget());
        if (!d)
            return;
        d->ELog->setText(user);
        d->EPsw->setText(password);
        QTest::keyClick(d->EPsw, Qt::Key_Return);
        if (d->isVisible())
            d->reject();
    });
}
