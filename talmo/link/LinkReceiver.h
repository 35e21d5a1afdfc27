#pragma once

#include "LinkEvents.h"

#include <QObject>

#include <functional>
#include <optional>

class AcsLink;

// The receiver of the link library's notifications. The library calls its
// routine on its own thread: the record is copied there, its ACS event read
// and journaled before it waits in the queue, and then handed to this
// object's thread in the order it came. One receiver at a time takes them;
// once it is detached, the routine touches nothing of it.
class LinkReceiver : public QObject
{
    Q_OBJECT

public:
    // Journals an event on the library's thread; its journal entry (0: none).
    using Journal = std::function<qint64(const IncomingEvent &ev)>;

    explicit LinkReceiver(Journal journal, QObject *parent = nullptr);
    ~LinkReceiver() override;

    // This receiver takes the link's notifications from now on.
    void attach(AcsLink &link);
    // It takes none any more; what it took and has not yet handed over waits
    // for deliverTaken().
    void detach();
    // Hands over now what was taken and is still waiting.
    void deliverTaken();

    // The event an ACS notification carries; none for anything else.
    static std::optional<IncomingEvent> eventOf(const LinkNotification &notification);

Q_SIGNALS:
    // On this object's thread, in the order the events came.
    void received(const IncomingEvent &ev, qint64 journalId);

protected:
    bool event(QEvent *event) override;

private:
    static void routine(void *receiver, const NetservNotification *notification);

    Journal m_journal;
};
