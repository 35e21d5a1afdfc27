// TalmoUpdateInstall: the root service that installs the updates the guards'
// RenewTalmo hands over through the spool (UpdateService.h). The path unit
// talmo-update.path starts it (talmo-update.service) when a request appears;
// it serves what waits and ends. What it did goes to standard error, the
// service's journal (journalctl -u talmo-update).
#include "Renewal.h"
#include "UpdateService.h"
#include "UpdateSpool.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

#include <sys/stat.h>

namespace {

void say(const QString &line)
{
    std::fputs((line + u'\n').toLocal8Bit().constData(), stderr);
}

} // namespace

int main(int argc, char *argv[])
{
    // Folders an update makes get the program folder's usual modes, whoever
    // started the service; the spool's files are given theirs explicitly.
    ::umask(S_IWGRP | S_IWOTH);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TalmoUpdateInstall"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Installs the updates that the workstations' updater hands over through the spool folder."));
    parser.addHelpOption();
    const QCommandLineOption spoolOption(QStringLiteral("spool"), QStringLiteral("The spool folder."),
                                         QStringLiteral("folder"), UpdateSpool::configured());
    const QCommandLineOption targetOption(
        QStringLiteral("target"), QStringLiteral("The program folder the updates go to (default: this program's)."),
        QStringLiteral("folder"), QCoreApplication::applicationDirPath());
    const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("The update key file."),
                                       QStringLiteral("file"), Renewal::keyFile());
    parser.addOptions({spoolOption, targetOption, keyOption});
    parser.process(app);

    UpdateService::Options options;
    options.spool = parser.value(spoolOption);
    options.target = QDir(parser.value(targetOption)).absolutePath() + u'/';
    options.keyFile = parser.value(keyOption);
    if (options.spool.isEmpty()) {
        say(QStringLiteral("no spool folder: this build has none and --spool names none"));
        return 2;
    }

    QList<UpdateService::Served> served;
    QString error;
    const bool ok = UpdateService::serve(options, &served, &error);
    for (const UpdateService::Served &s : served) {
        for (const Renewal::Message &m : s.messages)
            say(QStringLiteral("request %1 of uid %2: %3%4")
                    .arg(s.id)
                    .arg(s.requester)
                    .arg(m.error ? QStringLiteral("error: ") : QString(), QString(m.text).replace(u'\n', u' ')));
    }
    if (!ok) {
        say(QStringLiteral("spool refused: ") + error);
        return 1;
    }
    return 0;
}
