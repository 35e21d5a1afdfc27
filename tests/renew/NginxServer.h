/*
 * Runs a real nginx as a child process for as long as the object lives. The start picks a free
 * port, writes a configuration for that port into the temporary folder, launches nginx on it and
 * waits until a connection is accepted. The port may change with each try, so addresses are to be
 * read only after start() has returned true. Files to be served go under root(), and both logs
 * stay readable until the object and its folder are gone.
 */
#pragma once

// Debian's nginx started by the test on a loopback port with a
// configuration of its own in a temporary folder: serves `root()`, and
// answers /moved/NAME with a 302 to /pub/NAME.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

class NginxServer
{
public:
    // The process has to end here, before the members go: m_dir removes the folder that nginx
    // still writes its logs into.
    ~NginxServer() { stop(); }

    static QString program()
    {
        // Only these two folders are searched, not PATH, which often lacks them for ordinary
        // users. Empty when nginx is in neither.
        return QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    }

    QString root() const { return m_dir.filePath(QStringLiteral("www")); }
    int port() const { return m_port; }
    // "127.0.0.1:PORT" with no scheme.
    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString log() const { return read(QStringLiteral("error.log")); }
    QString accessLog() const { return read(QStringLiteral("access.log")); }

    // A free port can be taken between asking and listening: a few tries.
    bool start()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (startOnce())
                return true;
            // Ends an nginx that came up but never accepted a connection, so that the next try can
            // start m_process again.
            stop();
        }
        return false;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        // Asks first and kills only after 20 seconds, so that nginx can normally end its worker
        // itself.
        if (!m_process.waitForFinished(20000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QString read(const QString &name) const
    {
        QFile f(m_dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    bool startOnce()
    {
        // Port 0 lets the system choose a free port. The probe must be closed before nginx can
        // listen on it.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        m_port = probe.serverPort();
        probe.close();
        const QString d = m_dir.path();
        if (!QDir().mkpath(root() + QStringLiteral("/pub")) || !QDir().mkpath(d + QStringLiteral("/tmp")))
            return false;
        QString conf;
        // Workers of a root master would run as nobody, who cannot enter the test's folder.
        if (::geteuid() == 0)
            conf += QStringLiteral("user root;\n");
        // %1 becomes the folder and %2 the port; the $1 of the rewrite is nginx's own and passes
        // through arg() untouched. Pid, logs and temporary paths all lie in the test's folder, so
        // no system folder needs to be writable.
        conf += QStringLiteral("worker_processes 1;\n"
                               "pid %1/nginx.pid;\n"
                               "error_log %1/error.log info;\n"
                               "events { worker_connections 64; }\n"
                               "http {\n"
                               "  access_log %1/access.log;\n"
                               "  client_body_temp_path %1/tmp/body;\n"
                               "  proxy_temp_path %1/tmp/proxy;\n"
                               "  fastcgi_temp_path %1/tmp/fastcgi;\n"
                               "  uwsgi_temp_path %1/tmp/uwsgi;\n"
                               "  scgi_temp_path %1/tmp/scgi;\n"
                               "  types { application/octet-stream zip sig; }\n"
                               "  server {\n"
                               "    listen 127.0.0.1:%2;\n"
                               "    root %1/www;\n"
                               "    location /moved/ { rewrite ^/moved/(.*)$ /pub/$1 redirect; }\n"
                               "  }\n"
                               "}\n")
                    .arg(d)
                    .arg(m_port);
        QFile f(m_dir.filePath(QStringLiteral("nginx.conf")));
        if (!f.open(QIODevice::WriteOnly) || f.write(conf.toUtf8()) < 0)
            return false;
        f.close();
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        // "daemon off" keeps the master as the very process QProcess started; a daemon would
        // detach, and the state would read NotRunning. -e sends errors to the test's log even
        // before the configuration is read.
        m_process.start(program(),
                        {QStringLiteral("-p"), d, QStringLiteral("-e"), d + QStringLiteral("/error.log"),
                         QStringLiteral("-c"), f.fileName(), QStringLiteral("-g"), QStringLiteral("daemon off;")});
        if (!m_process.waitForStarted(20000))
            return false;
        // Serving once a connection is taken; a port someone else took ends nginx.
        return QTest::qWaitFor(
                   [this] {
                       // Returning true only cuts the wait short when nginx has ended; the state
                       // check after the wait turns that case into a failure.
                       if (m_process.state() == QProcess::NotRunning)
                           return true;
                       QTcpSocket s;
                       s.connectToHost(QHostAddress::LocalHost, quint16(m_port));
                       return s.waitForConnected(500);
                   },
                   30000)
            && m_process.state() == QProcess::Running;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};
