#include "UpdateSpool.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

UpdateSpool::UpdateSpool(const QString &folder)
    : m_folder(folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/')
{
}

QString UpdateSpool::configured()
{
#ifdef TALMO_TEST_HOOKS
    if (const QString folder = qEnvironmentVariable("TALMO_TEST_UPDATE_SPOOL"); !folder.isEmpty())
        return folder;
#endif
    return QStringLiteral(TALMO_UPDATE_SPOOL_DIR);
}

bool UpdateSpool::validId(const QString &id)
{
    if (id.isEmpty() || id.size() > 64)
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
              || u == u'-'))
            return false;
    }
    return true;
}

QString UpdateSpool::newId()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

bool UpdateSpool::canSubmit() const
{
    const QByteArray folder = QFile::encodeName(incoming());
    return !m_folder.isEmpty() && QFileInfo(incoming()).isDir() && ::access(folder.constData(), W_OK | X_OK) == 0;
}

bool UpdateSpool::submit(const QString &id, QString *error) const
{
    QTemporaryFile request(incoming() + u'.' + id + QStringLiteral("-XXXXXX"));
    if (!request.open() || request.write("Talmo update request\n") < 0 || !request.flush()
        || ::fsync(request.handle()) != 0) {
        *error = requestOf(id) + QStringLiteral(": ") + request.errorString();
        return false;
    }
    if (std::rename(QFile::encodeName(request.fileName()).constData(), QFile::encodeName(requestOf(id)).constData())
        != 0) {
        *error = requestOf(id) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    request.setAutoRemove(false);
    return true;
}

bool UpdateSpool::waiting(const QString &id) const
{
    return QFileInfo(requestOf(id)).exists() || QFileInfo(requestOf(id)).isSymLink();
}

void UpdateSpool::withdraw(const QString &id) const
{
    // The request first: the service then no longer starts on what follows.
    for (const QString &path : {requestOf(id), archiveOf(id), signatureOf(id)})
        ::unlink(QFile::encodeName(path).constData());
}

UpdateSpool::Answer UpdateSpool::readResult(const QString &id, Renewal::Messages *messages) const
{
    QFile f(resultOf(id));
    if (!f.open(QIODevice::ReadOnly))
        return f.exists() ? Answer::Unreadable : Answer::None;
    const std::optional<Renewal::Messages> read = decode(f.read(MaxResultBytes + 1));
    if (!read)
        return Answer::Unreadable;
    *messages = *read;
    return Answer::Read;
}

QByteArray UpdateSpool::encode(const Renewal::Messages &messages)
{
    QJsonArray list;
    for (const Renewal::Message &m : messages)
        list.append(QJsonObject{{QStringLiteral("error"), m.error}, {QStringLiteral("text"), m.text}});
    return QJsonDocument(QJsonObject{{QStringLiteral("messages"), list}}).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<Renewal::Messages> UpdateSpool::decode(const QByteArray &bytes)
{
    if (bytes.size() > MaxResultBytes)
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()
        || !doc.object().value(QStringLiteral("messages")).isArray())
        return std::nullopt;
    Renewal::Messages out;
    for (const QJsonValue &v : doc.object().value(QStringLiteral("messages")).toArray()) {
        const QJsonObject m = v.toObject();
        if (!m.value(QStringLiteral("error")).isBool() || !m.value(QStringLiteral("text")).isString())
            return std::nullopt;
        out.append({m.value(QStringLiteral("error")).toBool(), m.value(QStringLiteral("text")).toString()});
    }
    // An answer says something: at least the outcome.
    if (out.isEmpty())
        return std::nullopt;
    return out;
}
