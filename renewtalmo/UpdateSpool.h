#pragma once

#include "Renewal.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The folder through which a guard's RenewTalmo hands an update to the root
// service (TalmoUpdateInstall, started by the path unit talmo-update.path):
//   incoming/  root:talmo 3770: the guards put there, for one request with
//              the name ID, the archive ID.zip, its signature ID.zip.sig and
//              last the request ID.request, which starts the service;
//   result/    root:talmo 0750: the service's answer ID.result, which the
//              guard reads and nobody but root writes;
//   work/      root:root 0700: the service's own copies of what it checks.
// The service treats all in incoming/ as hostile (UpdateService.h); what the
// guard checks there is advisory.
class UpdateSpool
{
public:
    // `folder` with or without the ending "/".
    explicit UpdateSpool(const QString &folder);

    // The spool of this build (TALMO_UPDATE_SPOOL_DIR; empty: none); a build
    // with test switches takes TALMO_TEST_UPDATE_SPOOL instead when set.
    static QString configured();

    const QString &folder() const { return m_folder; }
    QString incoming() const { return m_folder + QStringLiteral("incoming/"); }
    QString results() const { return m_folder + QStringLiteral("result/"); }
    QString work() const { return m_folder + QStringLiteral("work/"); }

    static QString requestSuffix() { return QStringLiteral(".request"); }
    static QString resultSuffix() { return QStringLiteral(".result"); }
    // 1 to 64 letters of [A-Za-z0-9_-]: a name that stays in its folder.
    static bool validId(const QString &id);

    // A fresh request name, not guessable by the other guards.
    static QString newId();
    QString archiveOf(const QString &id) const { return incoming() + id + QStringLiteral(".zip"); }
    QString signatureOf(const QString &id) const { return archiveOf(id) + Renewal::signatureSuffix(); }
    QString requestOf(const QString &id) const { return incoming() + id + requestSuffix(); }
    QString resultOf(const QString &id) const { return results() + id + resultSuffix(); }

    // The guard's side. Whether this process may put a request in incoming/.
    bool canSubmit() const;
    // Puts the request beside its archive and signature (written whole
    // under a hidden name first, so the service never sees half of it).
    bool submit(const QString &id, QString *error) const;
    // True while the request waits for the service.
    bool waiting(const QString &id) const;
    // Takes back what the service has not taken: the request, the archive
    // and the signature.
    void withdraw(const QString &id) const;
    enum class Answer { None, Read, Unreadable };
    // The service's answer, when there is one.
    Answer readResult(const QString &id, Renewal::Messages *messages) const;

    // The answer's form: a small JSON object with the messages in order.
    static QByteArray encode(const Renewal::Messages &messages);
    static std::optional<Renewal::Messages> decode(const QByteArray &bytes);
    static constexpr qint64 MaxResultBytes = 64 * 1024;

private:
    QString m_folder;
};
