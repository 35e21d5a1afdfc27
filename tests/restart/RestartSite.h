#pragma once

#include "common/IniFile.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

// A program folder for the watcher: Talmo.INI on a fresh database with the
// ACS tables, and a "Talmo" that only notes each start in started.txt.
struct RestartSite
{
    QTemporaryDir dir;
    std::unique_ptr<TestSupport::TestDatabase> db;

    bool setUp(const QString &sqliteFile = QStringLiteral("verkas.db"))
    {
        db = std::make_unique<TestSupport::TestDatabase>(dir.path(), sqliteFile);
        if (!db->ok() || !db->addAcs())
            return false;
        IniFile ini(iniPath());
        TestSupport::writeLoginK(ini, db->params());
        return writeWorkstation();
    }

    QString folder() const { return dir.path() + u'/'; }
    QString iniPath() const { return dir.filePath(QStringLiteral("Talmo.INI")); }
    QString workstation() const { return dir.filePath(QStringLiteral("Talmo")); }

    bool writeWorkstation()
    {
        QFile f(workstation());
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("#!/bin/sh\necho \"started in $(pwd)\" >> \"$(dirname \"$0\")/started.txt\"\n");
        f.close();
        return f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    }

    // Runs the stand-in by hand from `folder` and waits for its end: a start
    // made before has had all of that run's time to note itself.
    bool runWorkstationFrom(const QString &folder) const
    {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.start(workstation(), {});
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // Lines "started in <working folder>", one per start of the workstation.
    QStringList starts() const
    {
        QFile f(dir.filePath(QStringLiteral("started.txt")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Points LoginK at a database that is not there (or back at the real one).
    void breakDatabase()
    {
        IniFile ini(iniPath());
        const bool sqlite = !TestSupport::onServer();
        ini.writeString(QStringLiteral("LoginK"), QStringLiteral("Database"),
                        sqlite ? QStringLiteral("missing.db")
                               : QStringLiteral("talmo_absent_") + QUuid::createUuid().toString(QUuid::Id128).left(12));
    }
    void repairDatabase()
    {
        IniFile ini(iniPath());
        ini.writeString(QStringLiteral("LoginK"), QStringLiteral("Database"), db->params().database);
    }
};
