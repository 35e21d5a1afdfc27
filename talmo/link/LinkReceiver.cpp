#include "LinkReceiver.h"

#include "common/AcsLink.h"
#include "common/Clock.h"

#include <QCoreApplication>
#include <QEvent>

#include <mutex>

namespace {

// The receiver the routine delivers to; the routine must never post to a
// receiver already destroyed.
std::mutex g_receiverMutex;
LinkReceiver *g_receiver = nullptr;

// An incoming notification on its way to the receiver's thread, with the
// journal entry its event got on the link's thread.
class LinkEvent : public QEvent
{
public:
    static QEvent::Type eventType()
    {
        static const auto t = QEvent::Type(QEvent::registerEventType());
        return t;
    }
    LinkEvent(LinkNotification n, std::optional<IncomingEvent> ev, qint64 journalId)
        : QEvent(eventType())
        , notification(std::move(n))
        , event(std::move(ev))
        , journalId(journalId)
    {
    }
    LinkNotification notification;
    std::optional<IncomingEvent> event; // read once, on the link's thread
    qint64 journalId;
};

} // namespace

LinkReceiver::LinkReceiver(Journal journal, QObject *parent)
    : QObject(parent)
    , m_journal(std::move(journal))
{
}

LinkReceiver::~LinkReceiver()
{
    detach();
}

void LinkReceiver::attach(AcsLink &link)
{
    {
        std::lock_guard lock(g_receiverMutex);
        g_receiver = this;
    }
    link.prepare(&LinkReceiver::routine, this);
}

void LinkReceiver::detach()
{
    std::lock_guard lock(g_receiverMutex);
    if (g_receiver == this)
        g_receiver = nullptr;
}

void LinkReceiver::deliverTaken()
{
    QCoreApplication::sendPostedEvents(this, LinkEvent::eventType());
}

std::optional<IncomingEvent> LinkReceiver::eventOf(const LinkNotification &notification)
{
    AcsMessage message;
    if (!notification.isAcsEvent() || !AcsMessage::fromBytes(notification.message, &message))
        return std::nullopt;
    return IncomingEvent::fromMessage(message, Clock::currentDate());
}

void LinkReceiver::routine(void *receiver, const NetservNotification *notification)
{
    // The library's thread: copy the record now, it is valid only during
    // this call, and journal its event before it waits in the queue.
    std::lock_guard lock(g_receiverMutex);
    if (!g_receiver || g_receiver != receiver)
        return;
    LinkNotification copy = LinkNotification::copy(notification);
    std::optional<IncomingEvent> ev = eventOf(copy);
    const qint64 journalId = ev && g_receiver->m_journal ? g_receiver->m_journal(*ev) : 0;
    QCoreApplication::postEvent(g_receiver, new LinkEvent(std::move(copy), std::move(ev), journalId));
}

bool LinkReceiver::event(QEvent *event)
{
    if (event->type() == LinkEvent::eventType()) {
        // The event as read and journaled on the link's thread.
        const auto *e = static_cast<LinkEvent *>(event);
        if (e->event)
            Q_EMIT received(*e->event, e->journalId);
        return true;
    }
    return QObject::event(event);
}
