#pragma once

// A program folder with Talmo.INI's login, a fresh database holding the
// ACS's tables, and the workstation's data module connected to it.

#include "TestSupport.h"
#include "common/IniFile.h"
#include "common/Notifier.h"
#include "common/SqlDialect.h"
#include "talmo/core/RuntimeState.h"
#include "talmo/core/Startup.h"
#include "talmo/db/MData.h"

#include <QDate>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

// What the data module tells the operator, kept instead of shown.
class RecordingNotifier : public Notifier
{
public:
    QStringList shown;
    void error(const QString &t) override { shown << QStringLiteral("error: ") + t; }
    void warning(const QString &t) override { shown << QStringLiteral("warning: ") + t; }
    void information(const QString &t) override { shown << QStringLiteral("information: ") + t; }
    bool confirm(const QString &t) override
    {
        shown << QStringLiteral("confirm: ") + t;
        return true;
    }
};

struct DataModuleSite
{
    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    RuntimeState state;
    RecordingNotifier notifier; // outlives the data module
    std::unique_ptr<TDMTalmo> dm;

    // The database with the ACS's tables (`acs`) and the login in Talmo.INI;
    // this computer is `hostName` when one is given.
    bool openAcs(const QString &hostName = QString(), const AcsFixture::Options &acs = {})
    {
        db = std::make_unique<TestDatabase>(dir.path());
        if (!db->ok()) {
            qWarning("%s", qPrintable(db->error()));
            return false;
        }
        if (!db->addAcs(acs))
            return false;
        state.programFolder = dir.path() + u'/';
        if (!hostName.isEmpty())
            state.hostName = hostName;
        state.ini = std::make_unique<IniFile>(dir.filePath(QStringLiteral("Talmo.INI")));
        writeLoginK(*state.ini, db->params());
        return true;
    }
    // The day's work log in LOG/.
    bool openWorkLog()
    {
        return QDir(dir.path()).mkpath(QStringLiteral("LOG"))
            && state.workLog.open(dir.filePath(QStringLiteral("LOG")), QDate::currentDate());
    }
    // The data module made and connected; with `recording` what it tells
    // the operator goes to `notifier`.
    bool connect(bool recording = false)
    {
        dm = std::make_unique<TDMTalmo>(state);
        if (recording)
            dm->setNotifier(&notifier);
        return reconnect();
    }
    // The data module's connection opened again.
    bool reconnect() { return dm->ConnectDB(QStringLiteral("verkas"), QStringLiteral("LoginK")); }
    // The workstation's own tables put in.
    bool install()
    {
        const auto schema = Startup::runSchemaScript(*dm, SqlDialect::schemaScript(dm->backend()), {});
        if (!schema.errorList.isEmpty()) {
            qWarning("%s", qPrintable(schema.errorList.join(u'\n')));
            return false;
        }
        return true;
    }
};

} // namespace TestSupport
