#pragma once

// Acting on a modal window that a call about to be made opens and runs in
// its own event loop.

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

// Runs `act` on the modal window of class T once it is the active one (nested
// modal windows included), looking every 20 ms, at most `tries` times. `seen`
// tells whether it showed. The answer stops the watch when it is not wanted.
template<class T> QPointer<QTimer> whenModal(std::function<void(T *)> act, bool *seen, int tries = 1500)
{
    *seen = false;
    auto *poll = new QTimer;
    auto count = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, count, tries, act, seen] {
        auto *w = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!w && ++*count < tries)
            return;
        poll->stop();
        poll->deleteLater();
        if (!w)
            return;
        *seen = true;
        act(w);
    });
    poll->start(20);
    return poll;
}
