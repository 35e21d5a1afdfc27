#include "VideoServer.h"

#include "HttpGet.h"
#include "LiveView.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>

namespace VideoServer {

namespace {

constexpr int LoginMode = 15;
constexpr int ParamKind = 1;
constexpr int ParamAddress = 3;
constexpr int ParamSender = 4;
constexpr int CommandLive = 10;
constexpr int CommandStop = 12;
constexpr int CommandSnapshot = 13;
constexpr int RequestSenders = 20;

bool validAddress(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^(?:\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9._-]+)(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return false;
    if (m.hasCaptured(1)) {
        const int port = m.captured(1).toInt();
        if (port < 1 || port > 65535)
            return false;
    }
    return true;
}

bool validSender(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool isFlag(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

QByteArray snapshotPath(const QString &sender)
{
    return "/senders/" + QUrl::toPercentEncoding(sender) + "/snapshot.jpg";
}

// The widget a command 10 value names; null for anything else.
QWidget *widgetOf(const QVariant &v)
{
    if (!(v.metaType().flags() & QMetaType::PointerToQObject))
        return nullptr;
    return qobject_cast<QWidget *>(*static_cast<QObject *const *>(v.constData()));
}

} // namespace

using detail::looksLikeJpeg;

struct Channel
{
    QHash<int, QVariant> params;
    QHash<int, QVariant> commands;
    // Gone by itself when its target widget goes.
    QPointer<detail::LiveView> live;

    void stopLive()
    {
        if (!live)
            return;
        // A widget is deleted in its own thread.
        if (live->thread() == QThread::currentThread())
            delete live.data();
        else
            live->deleteLater();
    }
};

struct Client::Private
{
    bool open = false;
    bool offerEx = true;
    QString user;
    QString password;
    int timeoutMs = DefaultTimeoutMs;
    QString error;
    QHash<QString, Channel> channels;
    CURL *curl = nullptr;

    int fail(int status, const QString &why)
    {
        error = why;
        return status;
    }

    int ok()
    {
        error.clear();
        return Ok;
    }

    // A GET on the server with the login's credentials and the call's bounds.
    Http::Get request(const QString &address, const QByteArray &path) const
    {
        Http::Get g;
        g.url = "http://" + address.toUtf8() + path;
        g.user = user;
        g.password = password;
        g.connectMs = timeoutMs;
        g.transferMs = timeoutMs;
        g.maxBytes = MaxBodyBytes;
        return g;
    }

    // One GET on the server; false (with `error` set) when no HTTP answer came.
    bool get(const QString &address, const QByteArray &path, long *status, QByteArray *body);
};

bool Client::Private::get(const QString &address, const QByteArray &path, long *status, QByteArray *body)
{
    if (!curl) {
        curl = curl_easy_init();
        if (!curl) {
            error = QStringLiteral("cannot set up an HTTP transfer");
            return false;
        }
    }
    return Http::get(curl, request(address, path), status, body, &error);
}

Client::Client()
    : d(new Private)
{
    Http::globalInit();
}

Client::~Client()
{
    for (Channel &c : d->channels)
        c.stopLive();
    if (d->curl)
        curl_easy_cleanup(d->curl);
    delete d;
}

int Client::Open()
{
    d->open = true;
    return d->ok();
}

int Client::Close()
{
    if (!d->open)
        return d->fail(NotOpen, QStringLiteral("not open"));
    d->open = false;
    for (Channel &c : d->channels)
        c.stopLive();
    d->channels.clear();
    d->user.clear();
    d->password.clear();
    return d->ok();
}

int Client::Login(int mode, const QString &user, const QString &password)
{
    if (!d->open)
        return d->fail(NotOpen, QStringLiteral("not open"));
    if (mode != LoginMode)
        return d->fail(BadArgument, QStringLiteral("login mode %1 is not supported (only %2)").arg(mode).arg(LoginMode));
    d->user = user;
    d->password = password;
    return d->ok();
}

int Client::SetChannelParam(const QString &channel, int param, const QVariant &value)
{
    if (!d->open)
        return d->fail(NotOpen, QStringLiteral("not open"));
    if (channel.isEmpty())
        return d->fail(BadArgument, QStringLiteral("no channel name"));
    switch (param) {
    case ParamKind: {
        bool ok = false;
        value.toInt(&ok);
        if (!ok)
            return d->fail(BadArgument, QStringLiteral("channel %1: parameter 1 wants a number").arg(channel));
        break;
    }
    case ParamAddress:
        if (value.typeId() != QMetaType::QString || !validAddress(value.toString())) {
            return d->fail(BadArgument, QStringLiteral("channel %1: '%2' is no server address (host[:port])")
                                            .arg(channel, value.toString()));
        }
        break;
    case ParamSender:
        if (value.typeId() != QMetaType::QString || !validSender(value.toString()))
            return d->fail(BadArgument, QStringLiteral("channel %1: '%2' is no sender name").arg(channel, value.toString()));
        break;
    case 7:
    case 11:
    case 12:
    case 101:
        if (!isFlag(value))
            return d->fail(BadArgument, QStringLiteral("channel %1: parameter %2 wants a flag").arg(channel).arg(param));
        break;
    default:
        break;
    }
    d->channels[channel].params.insert(param, value);
    return d->ok();
}

int Client::ChannelCommand(const QString &channel, int command, const QVariant &value)
{
    if (!d->open)
        return d->fail(NotOpen, QStringLiteral("not open"));
    const auto it = d->channels.find(channel);
    if (it == d->channels.end())
        return d->fail(NoChannel, QStringLiteral("no channel %1").arg(channel));
    const QString address = it->params.value(ParamAddress).toString();
    if (address.isEmpty())
        return d->fail(BadArgument, QStringLiteral("channel %1 has no server address").arg(channel));
    if (command == CommandLive) {
        // A widget shows the live picture; nothing (a null value) none.
        QWidget *target = widgetOf(value);
        if (!value.isNull() && !target)
            return d->fail(BadArgument, QStringLiteral("channel %1: command 10 wants a widget or nothing").arg(channel));
        if (target && target->thread() != QThread::currentThread())
            return d->fail(BadArgument, QStringLiteral("channel %1: the widget of command 10 belongs to another thread").arg(channel));
        const QString sender = it->params.value(ParamSender).toString();
        if (target && sender.isEmpty())
            return d->fail(BadArgument, QStringLiteral("channel %1 has no sender").arg(channel));
        it->stopLive();
        if (target) {
            it->live = new detail::LiveView(target, d->request(address, snapshotPath(sender)));
        }
        it->commands.insert(command, value);
        return d->ok();
    }
    if (command != CommandSnapshot) {
        if (command == CommandStop)
            it->stopLive();
        it->commands.insert(command, value);
        return d->ok();
    }

    const QString fileName = value.toString();
    if (value.typeId() != QMetaType::QString || fileName.isEmpty())
        return d->fail(BadArgument, QStringLiteral("channel %1: command 13 wants a file name").arg(channel));
    const QString sender = it->params.value(ParamSender).toString();
    if (sender.isEmpty())
        return d->fail(BadArgument, QStringLiteral("channel %1 has no sender").arg(channel));

    const QByteArray path = snapshotPath(sender);
    long status = 0;
    QByteArray body;
    if (!d->get(address, path, &status, &body))
        return Server;
    if (status != 200) {
        return d->fail(Server, QStringLiteral("http://%1%2: the server answered %3")
                                   .arg(address, QString::fromUtf8(path))
                                   .arg(status));
    }
    if (!looksLikeJpeg(body)) {
        return d->fail(Server, QStringLiteral("http://%1%2: the answer (%3 bytes) is no JPEG picture")
                                   .arg(address, QString::fromUtf8(path))
                                   .arg(body.size()));
    }
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit())
        return d->fail(File, QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString()));
    return d->ok();
}

int Client::ChannelRelease(const QString &channel, int number, const QVariant &value)
{
    if (!d->open)
        return d->fail(NotOpen, QStringLiteral("not open"));
    const auto it = d->channels.find(channel);
    if (it == d->channels.end())
        return d->fail(NoChannel, QStringLiteral("no channel %1").arg(channel));
    it->stopLive();
    d->channels.erase(it);
    return d->ok();
}

bool Client::hasEx() const
{
    return d->offerEx;
}

int Client::Request(int code, QVariant &address, QVariantList *result)
{
    if (!d->open)
        return d->fail(NotOpen, QStringLiteral("not open"));
    if (code != RequestSenders)
        return d->fail(BadArgument, QStringLiteral("request code %1 is not supported").arg(code));
    const QString text = address.toString();
    if (address.typeId() != QMetaType::QString || !validAddress(text))
        return d->fail(BadArgument, QStringLiteral("'%1' is no server address (host[:port])").arg(text));
    if (result)
        result->clear();
    long status = 0;
    QByteArray body;
    if (!d->get(text, "/senders", &status, &body))
        return Server;
    if (status != 200) {
        if (result)
            result->append(QString::number(status));
        return d->fail(Server, QStringLiteral("http://%1/senders: the server answered %2").arg(text).arg(status));
    }
    if (result) {
        result->append(QStringLiteral("200"));
        const QStringList lines = QString::fromUtf8(body).split(QLatin1Char('\n'));
        for (QString line : lines) {
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            if (!line.isEmpty())
                result->append(line);
        }
    }
    return d->ok();
}

QString Client::lastError() const
{
    return d->error;
}

void Client::setTimeoutMs(int ms)
{
    d->timeoutMs = ms > 0 ? ms : DefaultTimeoutMs;
}

void Client::setOfferEx(bool offer)
{
    d->offerEx = offer;
}

} // namespace VideoServer
