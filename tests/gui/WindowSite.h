#pragma once

// A site for the window tests: the ACS database with this computer
// registered against the in-process ACS server, Talmo.INI with the login,
// optionally the workstation's doors and cameras; and the main window run
// on it in this process.

#include "common/IniFile.h"
#include "talmo/db/MData.h"
#include "talmo/link/LinkEvents.h"
#include "talmo/shell/MUnit.h"
#include "tests/support/TestSupport.h"
#include "tools/AcsFixture.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace WindowSite {

// An event notification as the link hands it to the window.
inline LinkNotification notification(quint16 code, quint16 door, const QDateTime &time, qint32 kind = 64,
                                     qint16 flag = 1, qint32 holder = 1001)
{
    AcsMessage m;
    m.setTime(time);
    m.ev = code;
    m.pobt = door;
    m.su = holder;
    m.text = QStringLiteral("Проход");
    LinkNotification n;
    n.kind = kind;
    n.hasFlag = true;
    n.flag = flag;
    n.message = m.toBytes();
    return n;
}

struct Site
{
    QTemporaryDir dir;
    std::unique_ptr<TestSupport::TestDatabase> db;
    TestSupport::AcsServerThread server;

    // The ACS database and the login in Talmo.INI; `serverName` is the ACS
    // server named in COMPTAB (default: the in-process one).
    bool setUpAcs(const AcsFixture::Options &options = {}, const QString &serverName = QString())
    {
        db = std::make_unique<TestSupport::TestDatabase>(dir.path());
        if (!db->ok() || !db->addAcs(options))
            return false;
        const QString name = serverName.isNull() ? server.serverName() : serverName;
        if (!db->exec(QStringLiteral("update COMPTAB set COMPNAME='%1'").arg(name)))
            return false;
        IniFile ini(iniPath());
        TestSupport::writeLoginK(ini, db->params());
        return true;
    }

    // And this computer's checkpoint with its doors and cameras.
    bool setUpWorkstation(const QList<AcsFixture::WorkstationDoor> &doors,
                          const QList<AcsFixture::Camera> &cameras = {}, const AcsFixture::Options &options = {})
    {
        if (!setUpAcs(options))
            return false;
        QSqlDatabase c = db->connection();
        QString error;
        if (AcsFixture::addWorkstation(c, QSysInfo::machineHostName(), doors, &error) == 0
            || !AcsFixture::addCameras(c, cameras, &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        return true;
    }

    QString iniPath() const { return dir.filePath(QStringLiteral("Talmo.INI")); }
    int rows() { return db->scalar(QStringLiteral("select count(*) from TALMO_EVENT_ARC")).toInt(); }
    QString log() const { return TestSupport::workLogText(dir.path()); }
};

// The data module and the main window of the site, started as the program
// starts them.
struct Run
{
    RuntimeState state;
    std::unique_ptr<TDMTalmo> dm;
    std::unique_ptr<TFMain> w;

    explicit Run(const Site &site, bool shown = true)
    {
        state.programFolder = site.dir.path() + u'/';
        dm = std::make_unique<TDMTalmo>(state);
        w = std::make_unique<TFMain>(state, *dm);
        w->FormCreate();
        if (shown)
            w->show();
    }
    ~Run()
    {
        w.reset();
        dm.reset();
    }
    TFDoor *panel(int i) const { return w->panels().value(i); }
    // Sends an event and waits until the window has taken it and completed
    // every record under way (stop frames taken, rows written).
    bool pass(Site &site, quint16 code, quint16 door, qint32 holder, const QString &text = QStringLiteral("Проход"),
              const QDateTime &time = QDateTime::currentDateTime(), int waitMs = 5000)
    {
        const int before = w->road().acceptedEvents();
        if (site.server.sim()->sendEvent(code, door, holder, text, time) != 1)
            return false;
        return QTest::qWaitFor([&] { return w->road().acceptedEvents() > before && w->road().pendingEvents() == 0; }, waitMs);
    }
};

} // namespace WindowSite
