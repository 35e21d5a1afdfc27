#pragma once

#include "common/Notifier.h"

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

// The one way the workstation shows message boxes. Tests (and unattended runs
// with TALMO_TEST_MESSAGEBOXES=1, in a build with TALMO_TEST_HOOKS only)
// record the boxes instead of showing them and answer confirmations from a
// queue (Yes when it is empty).
class MessageBox
{
public:
    enum Kind { Error, Warning, Information, Confirmation };
    struct Shown
    {
        Kind kind;
        QString text;
    };

    static void error(QWidget *parent, const QString &text);
    static void warning(QWidget *parent, const QString &text);
    static void information(QWidget *parent, const QString &text);
    static bool confirm(QWidget *parent, const QString &text);

    static void setRecording(bool on);
    static bool recording();
    static void queueAnswer(bool yes);
    static QList<Shown> &history();

    // A save-file dialog; in recording mode it answers the queued name.
    static QString getSaveFileName(QWidget *parent, const QString &caption, const QString &proposed,
                                   const QString &filter);
    static void queueSaveFileName(const QString &name);

    // Opens a document (a report) with the desktop's default application;
    // false when none took it. In recording mode nothing is started: the path
    // is recorded and the queued answer given (false when there is none).
    static bool openDocument(const QString &path);
    // The desktop's opening of a file, true only when something took it
    // (openDocument's road when nothing is recorded).
    static bool openWithDesktop(const QString &path, int waitMs = 3000);
    static void queueOpenAnswer(bool opened);
    static QStringList &openedDocuments();

private:
    static bool show(QWidget *parent, Kind kind, const QString &text);
};

// Notifier over MessageBox, parented to a window.
class BoxNotifier : public Notifier
{
public:
    explicit BoxNotifier(QWidget *parent = nullptr)
        : m_parent(parent)
    {
    }
    void setParent(QWidget *parent) { m_parent = parent; }
    void error(const QString &text) override { MessageBox::error(m_parent, text); }
    void warning(const QString &text) override { MessageBox::warning(m_parent, text); }
    void information(const QString &text) override { MessageBox::information(m_parent, text); }
    bool confirm(const QString &text) override { return MessageBox::confirm(m_parent, text); }

private:
    QWidget *m_parent;
};
