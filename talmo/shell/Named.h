#pragma once

#include <QLabel>
#include <QObject>
#include <QString>

// `object` with its object name, the name its window gives it.
template<class T> T *named(T *object, const char *name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// A label whose mnemonic and clicks lead to `buddy`.
inline QLabel *label(const QString &text, QWidget *buddy, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setBuddy(buddy);
    return l;
}
