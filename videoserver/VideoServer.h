#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>

class QObject;

namespace VideoServer {
class LiveFeed;
}

// The client of the ACS's integrated video server. A server object is
// opened, logged into and then asked per channel; each channel names its
// server (parameter 3, "host:port") and its sender (parameter 4). The
// workstation relies on: a status of 0 for success (below 0 a failure with
// lastError()), command 13 writing the channel's current picture as a JPEG
// file, and Request code 20 answering "200" and the server's sender names.
//
// How this client carries it out:
//   - Every call except hasEx(), lastError(), setTimeoutMs(), setOfferEx(),
//     setLiveView() and cancelPicture() fails with NotOpen ("not open")
//     before Open() and after Close(). Open() on an open object succeeds and
//     changes nothing.
//     Close() forgets the channels and the login.
//   - Login(15, user, password) keeps the credentials; every later request
//     to a server carries them as HTTP Basic when the user is not empty.
//     Any other mode fails (BadArgument) and keeps the previous login.
//   - SetChannelParam keeps the value in memory; a channel is created on its
//     first use (an empty channel name fails). Checked parameters:
//       1              a whole number
//       3              the server's address, "host[:port]" ("[v6]:port" for
//                      IPv6): no scheme, no path, no spaces, port 1..65535
//                      (80 when left out)
//       4              the sender's name: not empty, no '/', no control
//                      characters
//       7, 11, 12, 101 a flag (bool or number)
//     Any other parameter number is kept as given.
//   - ChannelCommand on a channel without an address fails (NoChannel for
//     an unknown channel, BadArgument for one without parameter 3).
//     Command 13 with a file name fetches
//       GET http://ADDRESS/senders/<sender, percent-encoded UTF-8>/snapshot.jpg
//     and, for a 200 answer whose body starts with FF D8 and ends with FF D9,
//     writes the body to the file in one piece (a temporary file renamed
//     over it). Anything else fails (Server or File) and leaves the file as
//     it was. Command 10 with a widget (QVariant::fromValue of a QWidget
//     pointer, called in the widget's thread; the channel needs its sender,
//     the Client a maker of live views, setLiveView) shows the sender's live
//     picture in it: a child covering the widget,
//     the picture centred with its proportions kept, fetched again and
//     again (about every 40 ms) by a thread of its own with the channel's
//     address and sender and the login's credentials as they are at the
//     command. Command 10 with a null value, command 12, ChannelRelease,
//     Close and the end of the Client take the live picture away at once,
//     a transfer under way cut off (called from another thread than the
//     widget's, the live picture goes as soon as that thread runs its
//     events); so does the end of the widget. Any other value of command 10
//     fails (BadArgument). Every other command is kept (the last value per
//     command) and succeeds without talking to the server.
//   - requestPicture(channel, file, context, done) is command 13 for a caller
//     that must not wait: the same request, checks, file and statuses, the
//     transfer and the writing of the file on a thread of the Client's own
//     that runs the requests of all its channels at once (a silent server
//     holds up no other channel). What needs no answer of the server is
//     checked at once: a status below 0 (lastError() set) and no call of
//     `done`; 0 when the request is under way. Then `done(status, reason)`
//     is called once, in this thread through its event loop, when the file
//     is written (0, empty reason) or the request failed (the status and the
//     lastError() text command 13 would have given). `context` is an object
//     of this thread (else BadArgument); a channel takes one request at a
//     time (a second fails, BadArgument). A request is cut off at once and
//     never answered (nor its file written any more) on cancelPicture(channel),
//     ChannelRelease, Close, the end of the Client and the end of `context`.
//   - ChannelRelease forgets the channel; an unknown channel fails.
//   - Request(20, address) fetches GET http://ADDRESS/senders (text/plain,
//     UTF-8, one sender per line; blank lines and a trailing CR are
//     dropped). On 200: result = {"200", names...}, status 0. On another
//     HTTP status: result = {status as text}, failure. When no answer came:
//     result is emptied, failure. Other codes fail (BadArgument).
//   - HTTP only, through libcurl; each call on a server is bounded by
//     setTimeoutMs() (default 2000 ms) for connecting and for the whole
//     transfer; bodies over 16 MiB are refused.
//
// A Client is used from one thread at a time (with picture requests under
// way, the thread that made them); separate Clients may run in parallel
// threads.
namespace VideoServer {

// Statuses of the calls: 0 success, below 0 the kind of failure.
enum Status {
    Ok = 0,
    NotOpen = -1,     // the object is not open
    BadArgument = -2, // a mode, code, parameter or value that is refused
    NoChannel = -3,   // the channel is not known
    Server = -4,      // the server could not be reached or gave no good answer
    File = -5,        // the picture file could not be written
};

class Client
{
public:
    static constexpr int DefaultTimeoutMs = 2000;
    static constexpr qint64 MaxBodyBytes = 16 * 1024 * 1024;

    Client();
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    int Open();
    int Close();
    // Mode 15 is the only mode the workstation uses.
    int Login(int mode, const QString &user, const QString &password);
    int SetChannelParam(const QString &channel, int param, const QVariant &value);
    int ChannelCommand(const QString &channel, int command, const QVariant &value);
    int ChannelRelease(const QString &channel, int number, const QVariant &value);

    // Command 13 without waiting (above): 0 when under way, and `done` is
    // called later in this thread, unless the request is cut off first.
    using PictureDone = std::function<void(int status, const QString &reason)>;
    int requestPicture(const QString &channel, const QString &fileName, QObject *context, PictureDone done);
    // Cuts off the channel's picture request under way, unanswered.
    void cancelPicture(const QString &channel);

    // The second interface: false when this server object does not offer it.
    bool hasEx() const;
    // Code 20 with a server address ("host:port"): result[0] is the status
    // text ("200" on success), the rest the sender names.
    int Request(int code, QVariant &address, QVariantList *result);

    QString lastError() const;

    // Makes the view that shows a live picture in `target` (a widget) for
    // command 10; the client itself has no windows (LiveView::make).
    using LiveViewMaker = std::function<QObject *(QObject *target, LiveFeed *feed)>;
    void setLiveView(LiveViewMaker make);

    // Bound of every call on the server; values below 1 give the default.
    void setTimeoutMs(int ms);
    // Whether hasEx() answers true (the default), for trying out callers.
    void setOfferEx(bool offer);

private:
    struct Private;
    Private *d;
};

} // namespace VideoServer
