#include "MessageBox.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QQueue>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <cstdio>

namespace {

struct Recorder
{
#ifdef TALMO_TEST_HOOKS
    bool on = qEnvironmentVariableIsSet("TALMO_TEST_MESSAGEBOXES");
#else
    // A site's build: only a test in the same process records.
    bool on = false;
#endif
    QQueue<bool> answers;
    QQueue<QString> saveNames;
    QQueue<bool> openAnswers;
    QList<MessageBox::Shown> history;
    QStringList opened;
};

Recorder &recorder()
{
    static Recorder r;
    return r;
}

const char *kindName(MessageBox::Kind kind)
{
    switch (kind) {
    case MessageBox::Error:
        return "error";
    case MessageBox::Warning:
        return "warning";
    case MessageBox::Information:
        return "information";
    case MessageBox::Confirmation:
        return "confirmation";
    }
    return "?";
}

} // namespace

bool MessageBox::show(QWidget *parent, Kind kind, const QString &text)
{
    Recorder &r = recorder();
    if (r.on) {
        r.history.append({kind, text});
        const bool answer = r.answers.isEmpty() ? true : r.answers.dequeue();
        std::fprintf(stderr, "message box: %s: %s\n", kindName(kind), text.toUtf8().constData());
        std::fflush(stderr);
        return answer;
    }
    // The texts carry the database's errors and the ACS's names: plain text,
    // whatever they look like.
    auto box = [&](QMessageBox::Icon icon, const QString &title, QMessageBox::StandardButtons buttons,
                   QMessageBox::StandardButton byDefault) {
        QMessageBox b(icon, title, text, buttons, parent);
        b.setTextFormat(Qt::PlainText);
        b.setDefaultButton(byDefault);
        return b.exec();
    };
    switch (kind) {
    case Error:
        box(QMessageBox::Critical, QStringLiteral("Ошибка"), QMessageBox::Ok, QMessageBox::Ok);
        return true;
    case Warning:
        box(QMessageBox::Warning, QStringLiteral("Внимание"), QMessageBox::Ok, QMessageBox::Ok);
        return true;
    case Information:
        box(QMessageBox::Information, QStringLiteral("Информация"), QMessageBox::Ok, QMessageBox::Ok);
        return true;
    case Confirmation:
        return box(QMessageBox::Question, QStringLiteral("Подтверждение"), QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::No)
            == QMessageBox::Yes;
    }
    return false;
}

void MessageBox::error(QWidget *parent, const QString &text)
{
    show(parent, Error, text);
}

void MessageBox::warning(QWidget *parent, const QString &text)
{
    show(parent, Warning, text);
}

void MessageBox::information(QWidget *parent, const QString &text)
{
    show(parent, Information, text);
}

bool MessageBox::confirm(QWidget *parent, const QString &text)
{
    return show(parent, Confirmation, text);
}

void MessageBox::setRecording(bool on)
{
    recorder().on = on;
    recorder().answers.clear();
    recorder().saveNames.clear();
    recorder().openAnswers.clear();
    recorder().history.clear();
    recorder().opened.clear();
}

bool MessageBox::recording()
{
    return recorder().on;
}

void MessageBox::queueAnswer(bool yes)
{
    recorder().answers.enqueue(yes);
}

QList<MessageBox::Shown> &MessageBox::history()
{
    return recorder().history;
}

QString MessageBox::getSaveFileName(QWidget *parent, const QString &caption, const QString &proposed,
                                    const QString &filter)
{
    Recorder &r = recorder();
    if (r.on)
        return r.saveNames.isEmpty() ? QString() : r.saveNames.dequeue();
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
}

void MessageBox::queueSaveFileName(const QString &name)
{
    recorder().saveNames.enqueue(name);
}

bool MessageBox::openDocument(const QString &path)
{
    Recorder &r = recorder();
    if (r.on) {
        r.opened.append(path);
        std::fprintf(stderr, "document: %s\n", path.toUtf8().constData());
        std::fflush(stderr);
        return r.openAnswers.isEmpty() ? false : r.openAnswers.dequeue();
    }
    return openWithDesktop(path);
}

bool MessageBox::openWithDesktop(const QString &path, int waitMs)
{
    // xdg-open answers that it started before it knows whether anything
    // takes the file ("no method available" comes later): it runs on its
    // own, and its exit status is read when it ends within the wait. Still
    // running then, it has handed the file to an application.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    QTemporaryDir dir;
    if (!dir.isValid())
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    dir.setAutoRemove(false);
    const QString status = dir.filePath(QStringLiteral("status"));
    if (!QProcess::startDetached(QStringLiteral("/bin/sh"),
                                 {QStringLiteral("-c"), QStringLiteral("\"$0\" \"$1\" >/dev/null 2>&1; echo $? > \"$2\""),
                                  opener, path, status}))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < waitMs) {
        QFile f(status);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray code = f.readAll().trimmed();
            if (!code.isEmpty()) {
                f.close();
                dir.remove();
                return code == "0";
            }
        }
        // The windows keep painting meanwhile.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        QThread::msleep(20);
    }
    dir.remove(); // its late status goes nowhere
    return true;
}

void MessageBox::queueOpenAnswer(bool opened)
{
    recorder().openAnswers.enqueue(opened);
}

QStringList &MessageBox::openedDocuments()
{
    return recorder().opened;
}
