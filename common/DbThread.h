#pragma once

#include <QThread>

#include <functional>

// Database calls on a thread of their own, for a window that must go on
// (count, paint) while a call waits on a server that does not answer, up to
// the watchdog's bound. Connections opened by the calls belong to this thread:
// every call on them must come through run().
class DbThread
{
public:
    DbThread();
    // Waits for the call under way; the thread ends.
    ~DbThread();
    DbThread(const DbThread &) = delete;
    DbThread &operator=(const DbThread &) = delete;

    // Runs call on the thread and returns when it has ended; meanwhile the
    // calling thread's timers and painting go on (no user input: it waits
    // for the end). Not reentrant from the same caller.
    void run(const std::function<void()> &call);
    // The same without taking any events meanwhile (on the way out, where
    // the caller's objects may be half gone).
    void runBlocking(const std::function<void()> &call);

private:
    QThread m_thread;
    QObject *m_context = nullptr; // lives on m_thread
};
