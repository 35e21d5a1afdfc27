// The updater's window against a real HTTP server (nginx on loopback) and a
// folder: the source from the database, the run, the messages, and the
// program folder after each kind of update.
#include "NginxServer.h"
#include "SpoolSite.h"
#include "renewtalmo/FNewVersion.h"
#include "tests/support/TestSupport.h"
#include "uikit/MessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using RenewTalmo::TFNewVersion;

namespace {

struct Box
{
    bool error;
    QString text;
    // Compares kind and text, so the right words in the wrong kind of box still fail. QCOMPARE on
    // lists of boxes needs this operator.
    bool operator==(const Box &) const = default;
};

// Reduces the recorded history to what the tests compare. Any kind other than Error counts as
// information.
QList<Box> shown()
{
    QList<Box> out;
    for (const MessageBox::Shown &s : MessageBox::history())
        out.append({s.kind == MessageBox::Error, s.text});
    return out;
}

// QTest finds this function through the type of its argument and prints a differing Box with it.
// QTest frees the returned text itself, hence qstrdup() and not a pointer into the temporary byte
// array.
char *toString(const Box &b)
{
    return qstrdup(((b.error ? QStringLiteral("error: ") : QStringLiteral("info: ")) + b.text).toUtf8().constData());
}

Box err(const QString &text)
{
    return {true, text};
}
Box info(const QString &text)
{
    return {false, text};
}

// The program folder on a database with TALMO_Params, and nginx serving
// the publishing folder as /pub/.
struct WindowSite : SpoolSite
{
    // As a member of the derived struct it is destroyed before the base, so the database is closed
    // while the site's own members still exist.
    std::unique_ptr<TestSupport::TestDatabase> db;
    QString served; // the publishing folder's name under /pub/ and /moved/

    bool setUp(NginxServer &server)
    {
        if (!SpoolSite::setUp())
            return false;
        db = std::make_unique<TestSupport::TestDatabase>(program(), QStringLiteral("verkas.db"));
        if (!db->ok())
            return false;
        IniFile ini(program() + QStringLiteral("Talmo.INI"));
        TestSupport::writeLoginK(ini, db->params());
        if (!db->exec(
                QStringLiteral("create table TALMO_Params (DoUpdate char(1) NULL, NewVersionPass varchar(255) NULL)")))
            return false;
        // nginx serves the publishing folder.
        static int count = 0;
        served = QString::number(++count);
        return QFile::link(published(), server.root() + QStringLiteral("/pub/") + served);
    }
    bool setSource(const QString &doUpdate, const QString &source)
    {
        return db->exec(QStringLiteral("delete from TALMO_Params"))
            && db->exec(QStringLiteral("insert into TALMO_Params (DoUpdate, NewVersionPass) values ('%1', '%2')")
                            .arg(doUpdate, source));
    }
    // The program folder as a guard finds root's: another's (as root, whose
    // writes no mode stops) or not writable. `writable` gives it back for
    // the service's turn.
    bool makeProgramFolderAnothers() const
    {
        const QByteArray folder = QFile::encodeName(program());
        return ::geteuid() == 0 ? ::chown(folder.constData(), 65534, gid_t(-1)) == 0
                                : ::chmod(folder.constData(), 0555) == 0;
    }
    bool writable() const { return ::geteuid() == 0 || ::chmod(QFile::encodeName(program()).constData(), 0755) == 0; }
    // The request waiting in incoming/, if one does.
    QString waitingRequest() const
    {
        const QStringList requests =
            QDir(spool().incoming()).entryList({u'*' + UpdateSpool::requestSuffix()}, QDir::Files);
        return requests.isEmpty() ? QString() : requests.first().chopped(UpdateSpool::requestSuffix().size());
    }
    // Files the run may have left anywhere in the site's folder besides the
    // program's own: none is expected.
    QStringList strays() const
    {
        QStringList out;
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QFileInfo(path).fileName();
            if (name.startsWith(u'.') || (!path.startsWith(program()) && !path.startsWith(published())))
                out << path;
        }
        return out;
    }
};

} // namespace

class TestRenewWindow : public QObject
{
    Q_OBJECT

    NginxServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips every test of the class, not just this function.
        if (NginxServer::program().isEmpty())
            QSKIP("nginx is not installed (scripts/setup installs it)");
        QVERIFY2(m_server.start(), qPrintable(m_server.log()));
    }
    void init()
    {
        MessageBox::setRecording(true);
        // The history is shared by all tests, so messages of the test before would otherwise count
        // in this one.
        MessageBox::history().clear();
    }
    // QTest calls this after a failed test too, so recording does not stay switched on.
    void cleanup() { MessageBox::setRecording(false); }

    void layout()
    {
        WindowSite site;
        QVERIFY(site.setUp(m_server));
        // FormCreate() is not called: title, size and captions have to be there from the
        // constructor alone.
        TFNewVersion w(site.program());
        QCOMPARE(w.windowTitle(), QStringLiteral("Обновление программы АРМ \"Талмо+\""));
        QCOMPARE(w.size(), QSize(568, 118));
        QCOMPARE(w.DENew->width(), 359);
        QCOMPARE(w.BBRenew->text(), QStringLiteral("Выполнить"));
        QCOMPARE(w.BBClose->text(), QStringLiteral("Выход"));
    }

    void noDatabaseEndsSilently()
    {
        WindowSite site;
        QVERIFY(site.setUp(m_server));
        // Only the database name is replaced, after setUp() has written a working connection. On a
        // server the name is one that does not exist there, otherwise it is a missing file.
        IniFile(site.program() + QStringLiteral("Talmo.INI"))
            .writeString(QStringLiteral("LoginK"), QStringLiteral("Database"),
                         TestSupport::onServer() ? QStringLiteral("talmo_absent_renew") : QStringLiteral("missing.db"));
        TFNewVersion w(site.program());
        // The false return is the only sign of the failure; no box may appear.
        QVERIFY(!w.FormCreate());
        QCOMPARE(shown(), QList<Box>());
    }

    // A failing read of TALMO_Params is said with the database's words; the
    // window comes with no source.
    void sourceQueryFails()
    {
        WindowSite site;
        QVERIFY(site.setUp(m_server));
        QVERIFY(site.db->exec(QStringLiteral("drop table TALMO_Params")));
        TFNewVersion w(site.program());
        QVERIFY(w.FormCreate());
        QCOMPARE(shown().size(), 1);
        QVERIFY(shown().at(0).error);
        QVERIFY2(shown().at(0).text.contains(QStringLiteral("TALMO_Params"), Qt::CaseInsensitive),
                 qPrintable(shown().at(0).text));
        QCOMPARE(w.DENew->text(), QString());
    }

    // A good signed update over HTTP replaces the program's files and the
    // archive goes; the stored source without a scheme gets "http://".
    void httpUpdate_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("path");
        QTest::newRow("zip") << ArchiveMaker::zip(ArchiveMaker::goodSet()) << "/pub/%1/Talmo.zip";
        QTest::newRow("rar4 stored, redirected")
            << ArchiveMaker::rar4Stored(ArchiveMaker::goodSet()) << "/moved/%1/Talmo.zip";
        QTest::newRow("rar5 stored") << ArchiveMaker::rar5Stored(ArchiveMaker::goodSet()) << "/pub/%1/Talmo.zip";
    }
    void httpUpdate()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, path);
        WindowSite site;
        QVERIFY(site.setUp(m_server));
        path = path.arg(site.served);
        QVERIFY(site.publish(QStringLiteral("Talmo.zip"), bytes, site.secretKey));
        QVERIFY(site.setSource(QStringLiteral("1"), m_server.hostPort() + path));
        TFNewVersion w(site.program());
        QVERIFY(w.FormCreate());
        QCOMPARE(w.DENew->text(), QStringLiteral("http://") + m_server.hostPort() + path);
        QVERIFY(w.httpSource());
        w.show();
        if (const QString shots = qEnvironmentVariable("TALMO_TEST_SHOTS");
            !shots.isEmpty() && path.startsWith(u"/pub"))
            w.grab().save(shots
                          + QStringLiteral("/renewtalmo-before-%1.png")
                                .arg(QString::fromLatin1(QTest::currentDataTag()).left(3)));
        QTest::mouseClick(w.BBRenew, Qt::LeftButton);
        QCOMPARE(shown(), QList<Box>({info(Renewal::receivedText()), info(Renewal::doneText())}));
        if (const QString shots = qEnvironmentVariable("TALMO_TEST_SHOTS");
            !shots.isEmpty() && path.startsWith(u"/pub"))
            w.grab().save(
                shots
                + QStringLiteral("/renewtalmo-after-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()).left(3)));
        QCOMPARE(site.listing(), RenewSite::newFiles());
        if (path.startsWith(u"/moved"))
            QVERIFY(m_server.accessLog().contains(QStringLiteral("\"GET ") + path + QStringLiteral(" HTTP/1.1\" 302")));
        // The agent is the program's file name.
        QVERIFY2(m_server.accessLog().contains(QStringLiteral("\"tst_renewwindow\"")),
                 qPrintable(m_server.accessLog()));
        QVERIFY(w.BBRenew->isEnabled());
        QCOMPARE(site.strays(), QStringList());
    }

    // What goes wrong on the way leaves the program's files as they were.
    void httpFailure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("archiveKept");
        const QByteArray good = ArchiveMaker::zip(ArchiveMaker::goodSet());
        QTest::newRow("404") << "404" << QByteArray() << false;
        QTest::newRow("no signature") << "unsigned" << good << false;
        QTest::newRow("wrong signature") << "wrong key" << good << false;
        QTest::newRow("damaged archive") << "signed" << QByteArray("Rar!\x1a\x07\x00 not really", 18) << true;
        QTest::newRow("climbing entry") << "signed"
                                        << ArchiveMaker::zip(
                                               {{QStringLiteral("Talmo"), "new"}, {QStringLiteral("../../x"), "evil"}})
                                        << true;
        QTest::newRow("absolute path") << "signed"
                                       << ArchiveMaker::zip({{QStringLiteral("Talmo"), "new"},
                                                             {QStringLiteral("/tmp/renew-x"), "evil"}})
                                       << true;
        QTest::newRow("link")
            << "signed"
            << ArchiveMaker::zip({{QStringLiteral("Talmo"), "new"},
                                  {QStringLiteral("help"), {}, ArchiveMaker::Entry::Symlink, QStringLiteral("/tmp")}})
            << true;
        QTest::newRow("over the bound") << "signed"
                                        << ArchiveMaker::zip({{QStringLiteral("Talmo"), "new"},
                                                              {QStringLiteral("big"), QByteArray(3 << 20, 'b')}})
                                        << true;
    }
    void httpFailure()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, archiveKept);
        WindowSite site;
        QVERIFY(site.setUp(m_server));
        IniFile(site.program() + QStringLiteral("Talmo.INI"))
            .writeInteger(QStringLiteral("Update"), QStringLiteral("MaxUnpackedMB"), 2);
        QString otherPublic, otherSecret;
        QVERIFY(UpdateSignature::makeKeyPair(&otherPublic, &otherSecret));
        if (kind != u"404") {
            const QString key = kind == u"unsigned" ? QString() : kind == u"wrong key" ? otherSecret : site.secretKey;
            QVERIFY(site.publish(QStringLiteral("Talmo.zip"), bytes, key));
        }
        QVERIFY(site.setSource(QStringLiteral("1"),
                               QStringLiteral("http://") + m_server.hostPort() + QStringLiteral("/pub/") + site.served
                                   + QStringLiteral("/Talmo.zip")));
        TFNewVersion w(site.program());
        QVERIFY(w.FormCreate());
        QTest::mouseClick(w.BBRenew, Qt::LeftButton);
        const QString archive = site.program() + QStringLiteral("Talmo.zip");
        QList<Box> expected;
        if (kind == u"404")
            expected = {err(Renewal::withReason(Renewal::failedText(), QStringLiteral("Сервер ответил: HTTP 404.")))};
        else if (kind == u"unsigned")
            expected = {
                err(Renewal::withReason(Renewal::signatureMissingText(), QStringLiteral("Сервер ответил: HTTP 404."))),
                err(Renewal::failedText())};
        else if (kind == u"wrong key")
            expected = {info(Renewal::receivedText()), err(Renewal::signatureWrongText(archive))};
        else if (QByteArray(QTest::currentDataTag()) == "damaged archive")
            expected = {info(Renewal::receivedText()), err(Renewal::damagedText(archive))};
        else if (QByteArray(QTest::currentDataTag()) == "over the bound")
            expected = {info(Renewal::receivedText()), err(Renewal::tooLargeText(archive))};
        QCOMPARE(shown().size(), 2 - (kind == u"404" ? 1 : 0));
        if (!expected.isEmpty())
            QCOMPARE(shown(), expected);
        else
            QVERIFY(shown().at(1).text.startsWith(QStringLiteral("Архив ") + archive
                                                  + QStringLiteral(" содержит недопустимый файл")));
        QCOMPARE(QFile::exists(archive), archiveKept);
        QStringList files = site.listing();
        files.removeIf([](const QString &f) { return f.startsWith(QLatin1String("Talmo.zip")); });
        QCOMPARE(files, RenewSite::oldFiles());
        QCOMPARE(site.strays(), QStringList());
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/renew-x")));
        QVERIFY(w.BBRenew->isEnabled());
    }

    // The archive's place cannot be written (a folder of that name stands
    // there): the file's own error ends the run, and nothing is replaced.
    void archiveCannotBeWritten()
    {
        WindowSite site;
        QVERIFY(site.setUp(m_server));
        QVERIFY(site.publish(QStringLiteral("Talmo.zip"), ArchiveMaker::zip(ArchiveMaker::goodSet()), site.secretKey));
        QVERIFY(
            site.setSource(QStringLiteral("1"),
                           m_server.hostPort() + QStringLiteral("/pub/") + site.served + QStringLiteral("/Talmo.zip")));
        const QString archive = site.program() + QStringLiteral("Talmo.zip");
        // The folder takes the archive's own name before the run starts, so the download has
        // nowhere to go although the server and the signature are in order.
        QVERIFY(QDir().mkdir(archive));
        TFNewVersion w(site.program());
        QVERIFY(w.FormCreate());
        QTest::mouseClick(w.BBRenew, Qt::LeftButton);
        // Just one message: the general failure text does not follow the file's own error.
        QCOMPARE(shown().size(), 1);
        QVERIFY(shown().at(0).error);
        // The rest of the message is the reason for the error, whose wording can differ between
        // systems, so only the path before it is compared.
        QVERIFY2(shown().at(0).text.startsWith(archive + QStringLiteral(": ")), qPrintable(shown().at(0).text));
        QVERIFY(QFileInfo(archive).isDir());
        QStringList files = site.listing();
        files.removeIf([](const QString &f) { return f.startsWith(QLatin1String("Talmo.zip")); });
        QCOMPARE(files, RenewSite::oldFiles());
        QCOMPARE(site.strays(), QStringList());
        QVERIFY(w.BBRenew->isEnabled());
    }

    // From a folder; the operator's change of the source is what is used,
    // and the database keeps its own.
    void folderUpdateWithChangedSource()
    {
        WindowSite site;
        QVERIFY(site.setUp(m_server));
        QVERIFY(site.publish(QStringLiteral("Talmo.zip"), ArchiveMaker::rar4Stored(ArchiveMaker::goodSet()),
                             site.secretKey));
        // Kind "2" makes the source a folder path and not an address. It points nowhere, so the
        // first run has to fail before the operator corrects it.
        QVERIFY(site.setSource(QStringLiteral("2"), QStringLiteral("/nowhere/Talmo.zip")));
        TFNewVersion w(site.program());
        QVERIFY(w.FormCreate());
        QVERIFY(!w.httpSource());
        QCOMPARE(w.DENew->text(), QStringLiteral("/nowhere/Talmo.zip"));
        QTest::mouseClick(w.BBRenew, Qt::LeftButton);
        QCOMPARE(shown(), QList<Box>({err(Renewal::notFoundText()), err(Renewal::failedText())}));
        // Without this the second comparison would also find the two errors of the first run.
        MessageBox::history().clear();
        // The same window is used again, which shows that a failed run leaves it ready for another
        // try with the text now in the field.
        w.DENew->setText(site.published() + QStringLiteral("Talmo.zip"));
        QTest::mouseClick(w.BBRenew, Qt::LeftButton);
        QCOMPARE(shown(), QList<Box>({info(Renewal::receivedText()), info(Renewal::doneText())}));
        QCOMPARE(site.listing(), RenewSite::newFiles());
        // The typed source served this run only and was not written back.
        QCOMPARE(site.db->scalar(QStringLiteral("select NewVersionPass from TALMO_Params")).toString(),
                 QStringLiteral("/nowhere/Talmo.zip"));
    }

    // Root's program folder run by a guard: the update is fetched into the
    // spool, checked, handed to the service with the wait shown, and the
    // service's answer is what the window says. The test plays the path
    // unit: it runs the service's program once the request appears.
    void serviceRoad_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("refusedEntry"); // empty: installed
        QTest::newRow("installed") << ArchiveMaker::zip(ArchiveMaker::goodSet()) << QString();
        QTest::newRow("refused by the service")
            << ArchiveMaker::zip({{QStringLiteral("Talmo"), "new"}, {QStringLiteral("../../x"), "evil"}})
            << QStringLiteral("../../x");
    }
    void serviceRoad()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, refusedEntry);
        WindowSite site;
        QVERIFY(site.setUp(m_server));
        QVERIFY(site.publish(QStringLiteral("Talmo.zip"), bytes, site.secretKey));
        QVERIFY(site.setSource(QStringLiteral("2"), site.published() + QStringLiteral("Talmo.zip")));
        TFNewVersion w(site.program());
        w.renewal().setSpoolFolder(site.spoolFolder());
        QVERIFY(w.FormCreate());
        QVERIFY(!w.renewal().usesSpool());
        QVERIFY(site.makeProgramFolderAnothers());
        QVERIFY(w.renewal().usesSpool());
        w.show();

        QString id, stateWhileWaiting;
        int serviceExit = -2;
        QTimer service;
        connect(&service, &QTimer::timeout, &w, [&] {
            id = site.waitingRequest();
            if (id.isEmpty())
                return;
            service.stop();
            stateWhileWaiting = w.LState->text();
            if (const QString shots = qEnvironmentVariable("TALMO_TEST_SHOTS"); !shots.isEmpty())
                w.grab().save(shots + QStringLiteral("/renewtalmo-service-wait.png"));
            if (site.writable())
                serviceExit = site.runService();
        });
        service.start(50);
        QTest::mouseClick(w.BBRenew, Qt::LeftButton);
        QVERIFY(!id.isEmpty());
        QCOMPARE(serviceExit, 0);
        QCOMPARE(stateWhileWaiting, Renewal::serviceWaitingText());
        QCOMPARE(w.LState->text(), QString());
        const QString archive = site.spool().archiveOf(id);
        QCOMPARE(shown(),
                 QList<Box>({info(Renewal::receivedText()),
                             refusedEntry.isEmpty() ? info(Renewal::doneText())
                                                    : err(Renewal::refusedText(archive, refusedEntry))}));
        QCOMPARE(site.listing(), refusedEntry.isEmpty() ? RenewSite::newFiles() : RenewSite::oldFiles());
        QCOMPARE(site.incomingEntries(), QStringList());
        QVERIFY(!QFileInfo::exists(site.program() + QStringLiteral("Talmo.zip")));
        QVERIFY(w.BBRenew->isEnabled());
    }

    // The road through the service when no answer comes, or none is asked
    // for: each ends with the programs as they were and says so.
    void serviceRoadUnanswered_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no service runs") << "silent";
        QTest::newRow("closed while waiting") << "closed";
        QTest::newRow("the guard's own check refuses") << "wrong key";
        QTest::newRow("no spool folder") << "no spool";
    }
    void serviceRoadUnanswered()
    {
        QFETCH(QString, kind);
        WindowSite site;
        QVERIFY(site.setUp(m_server));
        QString otherPublic, otherSecret;
        QVERIFY(UpdateSignature::makeKeyPair(&otherPublic, &otherSecret));
        QVERIFY(site.publish(QStringLiteral("Talmo.zip"), ArchiveMaker::zip(ArchiveMaker::goodSet()),
                             kind == u"wrong key" ? otherSecret : site.secretKey));
        QVERIFY(site.setSource(QStringLiteral("2"), site.published() + QStringLiteral("Talmo.zip")));
        TFNewVersion w(site.program());
        const QString spoolFolder =
            kind == u"no spool" ? site.dir.filePath(QStringLiteral("none")) : site.spoolFolder();
        w.renewal().setSpoolFolder(spoolFolder);
        w.setServiceWaitMs(2000);
        QVERIFY(w.FormCreate());
        QVERIFY(site.makeProgramFolderAnothers());
        w.show();

        QString id;
        QTimer watch;
        connect(&watch, &QTimer::timeout, &w, [&] {
            if (id.isEmpty())
                id = site.waitingRequest();
            if (!id.isEmpty() && kind == u"closed") {
                watch.stop();
                w.close();
            }
        });
        watch.start(20);
        QTest::mouseClick(w.BBRenew, Qt::LeftButton);
        watch.stop();
        const UpdateSpool spool(spoolFolder);
        if (kind == u"silent") {
            // The request waits for a service that starts later.
            QVERIFY(!id.isEmpty());
            QCOMPARE(
                shown(),
                QList<Box>({info(Renewal::receivedText()), err(Renewal::serviceSilentText(2, spool.requestOf(id)))}));
            QVERIFY(spool.waiting(id));
            QVERIFY(QFileInfo(spool.archiveOf(id)).isFile() && QFileInfo(spool.signatureOf(id)).isFile());
        } else if (kind == u"closed") {
            QVERIFY(!id.isEmpty());
            QCOMPARE(shown(), QList<Box>({info(Renewal::receivedText())}));
            QCOMPARE(site.incomingEntries(), QStringList());
        } else if (kind == u"wrong key") {
            // Never handed over: no request ever appeared.
            QVERIFY(id.isEmpty());
            QCOMPARE(shown().size(), 2);
            QCOMPARE(shown().at(0), info(Renewal::receivedText()));
            QVERIFY(shown().at(1).error);
            QVERIFY2(shown().at(1).text.startsWith(QStringLiteral("Подпись архива ") + spool.incoming()),
                     qPrintable(shown().at(1).text));
            QCOMPARE(site.incomingEntries(), QStringList());
        } else {
            QCOMPARE(shown(), QList<Box>({err(Renewal::spoolUnavailableText(spool.incoming()))}));
        }
        QVERIFY(site.writable());
        QCOMPARE(site.listing(), RenewSite::oldFiles());
        QVERIFY(w.BBRenew->isEnabled());
    }
};

// The window is made of widgets, which need a QApplication; a QGuiApplication would not do.
TALMO_DB_TEST_MAIN(TestRenewWindow, QApplication)
#include "tst_renewwindow.moc"
