#pragma once

#include <QString>

// How the logic tells the operator something: the four kinds of message box.
// The windows install the real boxes; tests install a recorder.
class Notifier
{
public:
    virtual ~Notifier() = default;
    virtual void error(const QString &text) = 0;
    virtual void warning(const QString &text) = 0;
    virtual void information(const QString &text) = 0;
    virtual bool confirm(const QString &text) = 0;
};
