#pragma once

#include "ArchiveMaker.h"
#include "common/IniFile.h"
#include "renewtalmo/UpdateSignature.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

// A program folder with old files, a key file of the test's own that the
// updater takes (TALMO_TEST_UPDATE_KEY, for this process and the updaters it
// starts), and a publishing folder where updates are put with their signatures.
struct RenewSite
{
    QTemporaryDir dir;
    QTemporaryDir keys; // apart: what the updater leaves in dir is looked at whole
    QString publicKey;
    QString secretKey;

    bool setUp()
    {
        if (!UpdateSignature::makeKeyPair(&publicKey, &secretKey))
            return false;
        qputenv("TALMO_TEST_UPDATE_KEY", QFile::encodeName(keyFile()));
        return QDir().mkpath(program() + QStringLiteral("help")) && QDir().mkpath(published())
            && ArchiveMaker::writeFile(program() + QStringLiteral("Talmo"), "old program")
            && ArchiveMaker::writeFile(program() + QStringLiteral("help/index.html"), "old help")
            && ArchiveMaker::writeFile(keyFile(), publicKey.toLatin1() + '\n');
    }

    QString keyFile() const { return keys.filePath(QStringLiteral("update-key")); }

    // Ends with "/".
    QString program() const { return dir.filePath(QStringLiteral("prog")) + u'/'; }
    QString published() const { return dir.filePath(QStringLiteral("pub")) + u'/'; }

    // Puts an update into the publishing folder, signed with `key` (none:
    // unsigned) as `version` (by default the installed one: a reinstall).
    bool publish(const QString &name, const QByteArray &bytes, const QString &key,
                 const VersionRecord::Parts &version = VersionRecord::compiledIn())
    {
        const QString path = published() + name;
        if (!ArchiveMaker::writeFile(path, bytes))
            return false;
        QFile::remove(path + QStringLiteral(".sig"));
        if (key.isEmpty())
            return true;
        QByteArray signature;
        QString error;
        return UpdateSignature::sign(path, version, key, &signature, &error)
            && ArchiveMaker::writeFile(path + QStringLiteral(".sig"), signature);
    }

    // "path=first bytes" of every file under the program folder.
    QStringList listing() const
    {
        QStringList out;
        QDirIterator it(program(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Settings and databases are left out, so the lists hold program files only.
            if (path.endsWith(QLatin1String("Talmo.INI")) || path.endsWith(QLatin1String(".db")))
                continue;
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            out << QDir(program()).relativeFilePath(path) + u'=' + QString::fromLatin1(f.read(12));
        }
        // The iterator promises no order. Sorted by character code, "Talmo.txt=" comes before
        // "Talmo=", since "." is below "=", and capitals come before "help".
        out.sort();
        return out;
    }
    static QStringList oldFiles()
    {
        return {QStringLiteral("Talmo=old program"), QStringLiteral("help/index.html=old help")};
    }
    static QStringList newFiles()
    {
        // Twelve bytes are kept of each: "#!/bin/sh" and its newline make ten, then "ec" of
        // "echo".
        return {QStringLiteral("Talmo.txt=nnnnnnnnnnnn"), QStringLiteral("Talmo=#!/bin/sh\nec"),
                QStringLiteral("help/index.html=<html>new he")};
    }
};
