#include "SystemSite.h"

#include "common/IniFile.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTest>

#include <csignal>

#include <unistd.h>

namespace TestSupport {

QString bin(const QString &name)
{
    return QDir(qEnvironmentVariable("TALMO_PROGRAM_BIN")).filePath(name);
}

bool AcsProcess::start()
{
    m_p.setProgram(bin(QStringLiteral("TalmoSim")));
    m_p.setArguments({QStringLiteral("acs"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_p.setProcessEnvironment(env);
    m_p.start();
    if (!m_p.waitForStarted())
        return false;
    QElapsedTimer t;
    t.start();
    while (m_listening.isEmpty() && t.elapsed() < 10000) {
        m_p.waitForReadyRead(200);
        pump();
    }
    return !m_listening.isEmpty();
}

AcsProcess::~AcsProcess()
{
    if (m_p.state() == QProcess::Running) {
        command(R"({"cmd":"quit"})");
        if (!m_p.waitForFinished(3000))
            m_p.kill();
    }
}

quint16 AcsProcess::port() const
{
    return m_listening.section(u':', -1).toUShort();
}

void AcsProcess::command(const char *json)
{
    m_p.write(json);
    m_p.write("\n");
    m_p.waitForBytesWritten(1000);
}

QList<QJsonObject> AcsProcess::got(const QString &what)
{
    pump();
    QList<QJsonObject> out;
    for (const QJsonObject &o : m_lines) {
        if (o.value(QStringLiteral("got")).toString() == what)
            out.append(o);
    }
    return out;
}

QList<QJsonObject> AcsProcess::sent()
{
    pump();
    QList<QJsonObject> out;
    for (const QJsonObject &o : m_lines) {
        if (o.value(QStringLiteral("sent")).toString() == QLatin1String("event"))
            out.append(o);
    }
    return out;
}

QList<qint64> AcsProcess::keepAliveTimes(qint32 handle)
{
    pump();
    QList<qint64> out;
    for (int i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].value(QStringLiteral("got")).toString() == QLatin1String("keepalive")
            && m_lines[i].value(QStringLiteral("handle")).toInt() == handle)
            out.append(m_times[i]);
    }
    return out;
}

bool AcsProcess::linksDrained() const
{
    // /proc/net/tcp: "sl local rem st tx_queue:rx_queue ...", addresses as
    // HEX_IP:HEX_PORT. Both ends of a loopback link are listed.
    const QByteArray port = ':' + QByteArray::number(this->port(), 16).toUpper().rightJustified(4, '0');
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    f.readLine();
    while (!f.atEnd()) {
        const QList<QByteArray> fields = f.readLine().simplified().split(' ');
        if (fields.size() < 5)
            continue;
        const bool ours = fields[1].endsWith(port) || fields[2].endsWith(port);
        if (ours && fields[4] != "00000000:00000000")
            return false;
    }
    return true;
}

void AcsProcess::pump()
{
    m_p.waitForReadyRead(0);
    while (m_p.canReadLine()) {
        const QJsonObject o = QJsonDocument::fromJson(m_p.readLine()).object();
        if (o.contains(QStringLiteral("listening")))
            m_listening = o.value(QStringLiteral("listening")).toString();
        m_lines.append(o);
        m_times.append(m_clock.elapsed());
    }
}

namespace {

bool copyPrograms(const QTemporaryDir &dir)
{
    for (const QString &p :
         {QStringLiteral("Talmo"), QStringLiteral("RestartTalmo"), QStringLiteral("libnetserv.so")}) {
        if (!QFile::copy(bin(p), dir.filePath(p)))
            return false;
    }
    return true;
}

} // namespace

bool Installation::setUp(const QString &serverName)
{
    if (!copyPrograms(dir))
        return false;
    IniFile ini(dir.filePath(QStringLiteral("Talmo.INI")));
    db = std::make_unique<TestSupport::TestDatabase>(dir.path());
    if (!db->ok() || !db->addAcs())
        return false;
    TestSupport::writeLoginK(ini, db->params());
    return db->exec(QStringLiteral("update COMPTAB set COMPNAME='%1'").arg(serverName));
}

bool Installation::setUpSharing(const Installation &other)
{
    if (!copyPrograms(dir))
        return false;
    sharing = &other;
    writeLogin(other.database().params());
    return true;
}

bool Installation::addDoors(const QList<AcsFixture::WorkstationDoor> &doors)
{
    QSqlDatabase c = database().connection();
    QString error;
    if (AcsFixture::addWorkstation(c, QSysInfo::machineHostName(), doors, &error) == 0) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    IniFile ini(dir.filePath(QStringLiteral("Talmo.INI")));
    ini.writeString(QStringLiteral("Params"), QStringLiteral("Events"), QStringLiteral("7,8"));
    return true;
}

void Installation::writeLogin(const LoginParams &params) const
{
    IniFile ini(dir.filePath(QStringLiteral("Talmo.INI")));
    TestSupport::writeLoginK(ini, params);
}

QString Installation::log() const
{
    return TestSupport::workLogText(dir.path());
}

QProcessEnvironment Installation::env() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TALMO_TEST_MESSAGEBOXES"), QStringLiteral("1"));
    env.insert(QStringLiteral("TALMO_SUPERVISION_SCALE"), QStringLiteral("0.1"));
    env.insert(QStringLiteral("NETSERV_TIMEOUT_MS"), QStringLiteral("1000"));
    return env;
}

namespace {

// unshare's options for a UTS namespace: root has the right; anyone else
// needs a user namespace of their own too.
QStringList unshareOptions()
{
    return ::geteuid() == 0 ? QStringList{QStringLiteral("--uts")}
                            : QStringList{QStringLiteral("-r"), QStringLiteral("--uts")};
}

} // namespace

void Installation::start(QProcess &p, const QString &hostName) const
{
    p.setProcessEnvironment(env());
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString talmo = dir.filePath(QStringLiteral("Talmo"));
    if (hostName.isEmpty()) {
        p.start(talmo, {});
        return;
    }
    // The shell names the namespace and becomes Talmo, so the process's
    // program is still the folder's.
    p.start(QStringLiteral("unshare"),
            unshareOptions()
                + QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                              QStringLiteral("hostname \"$1\" && exec \"$0\""), talmo, hostName});
}

bool Installation::ownHostNames(QString *why)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("unshare"),
            unshareOptions()
                + QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                              QStringLiteral("hostname talmo-probe && hostname")});
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0
        || p.readAll().trimmed() != "talmo-probe") {
        *why = QStringLiteral("no UTS namespace here (unshare %1: %2)")
                   .arg(unshareOptions().join(u' '), QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

QList<Installation::Process> Installation::processes() const
{
    QList<Process> out;
    const QString prefix = QFileInfo(dir.path()).canonicalFilePath() + u'/';
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString exe = QFileInfo(it.filePath() + QStringLiteral("/exe")).symLinkTarget();
        if (!exe.startsWith(prefix))
            continue;
        QFile stat(it.filePath() + QStringLiteral("/stat"));
        const bool ended = !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        out.append({pid_t(it.fileName().toInt()), exe.mid(prefix.size()), ended});
    }
    return out;
}

QMap<QString, int> Installation::running() const
{
    QMap<QString, int> out;
    for (const Process &p : processes()) {
        if (!p.ended)
            ++out[p.program];
    }
    return out;
}

void Installation::killAll() const
{
    for (const Process &p : processes())
        ::kill(p.pid, SIGKILL);
}

Installation::~Installation()
{
    killAll();
}

int count(const QString &text, const QString &what)
{
    return int(text.count(what));
}

bool StoppableSite::start(const QList<AcsFixture::WorkstationDoor> &doors)
{
    if (!server.start() || !acs.start() || !site.setUp(acs.serverName()))
        return false;
    if (!doors.isEmpty() && !site.addDoors(doors))
        return false;
    site.start(talmo);
    return QTest::qWaitFor([&] { return !acs.got(QStringLiteral("keepalive")).isEmpty(); }, 30000);
}

QByteArray Pass::command() const
{
    return QStringLiteral(R"({"cmd":"event","code":%1,"door":%2,"holder":%3,"text":"Проход %4","time":"%5"})")
        .arg(code)
        .arg(door)
        .arg(holder)
        .arg(time.toString(QStringLiteral("HH:mm:ss")), time.toString(Qt::ISODate))
        .toUtf8();
}

QString toString(const ArchiveRow &row)
{
    return QStringLiteral("%1 %2 frames %3").arg(row.holder).arg(row.time).arg(row.frames);
}

namespace {

QSqlDatabase reopened(TestSupport::TestDatabase &db)
{
    QSqlDatabase c = db.connection();
    if (!c.isOpen())
        c.open();
    return c;
}

} // namespace

QList<QPair<int, QString>> archiveRows(TestSupport::TestDatabase &db)
{
    QSqlQuery q(reopened(db));
    QList<QPair<int, QString>> out;
    if (q.exec(QStringLiteral("select CLIN, DT from TALMO_EVENT_ARC order by N"))) {
        while (q.next())
            out.append({q.value(0).toInt(), q.value(1).toDateTime().toString(Qt::ISODate)});
    }
    return out;
}

QList<ArchiveRow> archiveRowsWithFrames(TestSupport::TestDatabase &db)
{
    QSqlQuery q(reopened(db));
    QList<ArchiveRow> out;
    if (q.exec(
            QStringLiteral("select a.CLIN, a.DT, (select count(*) from TALMO_ARC_BLOB b where b.N = a.N and b.TP = 0) "
                           "from TALMO_EVENT_ARC a order by a.N"))) {
        while (q.next())
            out.append({q.value(0).toInt(), q.value(1).toDateTime().toString(Qt::ISODate), q.value(2).toInt()});
    }
    return out;
}

int archiveCount(TestSupport::TestDatabase &db)
{
    QSqlQuery q(reopened(db));
    if (!q.exec(QStringLiteral("select count(*) from TALMO_EVENT_ARC")) || !q.next()) {
        // The server away: the connection is opened again next time.
        db.connection().close();
        return -1;
    }
    return q.value(0).toInt();
}

QList<Pass> delivered(const QList<Pass> &passes, const QList<QJsonObject> &sent)
{
    QList<Pass> out;
    for (int i = 0; i < sent.size() && i < passes.size(); ++i) {
        if (sent[i].value(QStringLiteral("links")).toInt() > 0)
            out.append(passes[i]);
    }
    return out;
}

} // namespace TestSupport
