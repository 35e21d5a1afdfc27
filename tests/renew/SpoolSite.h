#pragma once

#include "RenewSite.h"
#include "renewtalmo/UpdateSpool.h"

#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

// A RenewSite with an update spool as the package lays it out (the folders'
// modes, not their group: the test machine's groups are not ours), and the
// root service's program run on it as the real one is, once.
struct SpoolSite : RenewSite
{
    bool setUp()
    {
        if (!RenewSite::setUp())
            return false;
        const QByteArray root = QFile::encodeName(spoolFolder());
        return QDir().mkpath(spool().incoming()) && QDir().mkpath(spool().results())
            && ::chmod(root.constData(), 0755) == 0
            && ::chmod(QFile::encodeName(spool().incoming()).constData(), 03770) == 0
            && ::chmod(QFile::encodeName(spool().results()).constData(), 0750) == 0;
    }

    QString spoolFolder() const { return dir.filePath(QStringLiteral("spool")); }
    UpdateSpool spool() const { return UpdateSpool(spoolFolder()); }

    // Puts what a guard's updater puts into incoming/ for the request `id`:
    // the archive signed with `key` (none: no signature) as `version`, then
    // the request.
    bool stage(const QString &id, const QByteArray &archive, const QString &key,
               const VersionRecord::Parts &version = VersionRecord::compiledIn(), bool request = true)
    {
        const QString path = spool().archiveOf(id);
        if (!ArchiveMaker::writeFile(path, archive))
            return false;
        if (!key.isEmpty()) {
            QByteArray signature;
            QString error;
            if (!UpdateSignature::sign(path, version, key, &signature, &error)
                || !ArchiveMaker::writeFile(spool().signatureOf(id), signature))
                return false;
        }
        QString error;
        return !request || spool().submit(id, &error);
    }

    // The service's program on this spool, the program folder and the key
    // file; its exit code (-1: it did not end) and what it said.
    int runService(QByteArray *said = nullptr, const QString &keyFile = QString()) const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QDir(qEnvironmentVariable("TALMO_PROGRAM_BIN")).filePath(QStringLiteral("TalmoUpdateInstall")),
                {QStringLiteral("--spool"), spoolFolder(), QStringLiteral("--target"), program(),
                 QStringLiteral("--key"), keyFile.isEmpty() ? RenewSite::keyFile() : keyFile});
        const bool ended = p.waitForFinished(180000);
        if (said)
            *said = p.readAll();
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // The service's answer to `id`; empty when there is none.
    Renewal::Messages answer(const QString &id) const
    {
        Renewal::Messages messages;
        spool().readResult(id, &messages);
        return messages;
    }

    // Names in incoming/ (hidden ones too).
    QStringList incomingEntries() const
    {
        return QDir(spool().incoming())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};
