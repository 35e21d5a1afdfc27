#pragma once

// The listening side every simulator shares: a TCP server owned by the
// simulator's thread, and the hand-over of calls made from other threads
// (a blocking hand-over, so a test's thread may drive a simulator that runs
// in a thread of its own).

#include <QHostAddress>
#include <QJsonObject>
#include <QStringList>
#include <QObject>

#include <functional>

class QTcpServer;

class SimulatorServer : public QObject
{
    Q_OBJECT

public:
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 serverPort() const;
    QString errorString() const;
    // "host:port" ("[v6]:port" for IPv6); a wildcard address gives the loopback one.
    QString address() const;

    // A log entry as one JSON line (no newline): compact UTF-8, the keys of
    // `order` first in that order, then the others sorted.
    static QByteArray jsonLine(const QJsonObject &entry, const QStringList &order);

protected:
    explicit SimulatorServer(QObject *parent = nullptr);

    // Runs `f` in the simulator's thread, waiting for it when called from another.
    void runHere(const std::function<void()> &f) const;
    // In the simulator's thread, when connections wait to be taken.
    virtual void onNewConnection() = 0;

    QTcpServer *m_server;
};
