// Operator login: the decisions against the fixture's operators, and the
// dialog as the protected commands run it.

#include "common/Cp1251.h"
#include "talmo/core/LoginCheck.h"
#include "talmo/core/Startup.h"
#include "talmo/db/MData.h"
#include "talmo/shell/MUnit.h"
#include "talmo/shell/Passw.h"
#include "tests/support/DataModuleSite.h"
#include "tests/support/TestSupport.h"
#include "uikit/MessageBox.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A connected data module on a fresh database with the ACS's operators.
struct Site : TestSupport::DataModuleSite
{
    // The server clock of the login comes from the workstation's own table.
    bool setUp() { return openAcs() && connect() && install(); }
};

// Unscoped on purpose of use: the values go into int data columns through int() and are compared
// with the fetched int directly. Each one maps to exactly one of the three flags that the check
// and CheckPassw take.
enum Asker { Settings, Archive, DoorControl };

// The login of the window that asks for it.
LoginCheck::Request request(int asker, const QString &login, const QString &password)
{
    LoginCheck::Request r;
    r.admin = asker == Settings;
    r.arc = asker == Archive;
    r.onOff = asker == DoorControl;
    r.login = login;
    r.password = password;
    return r;
}

} // namespace

class TestLogin : public QObject
{
    Q_OBJECT

    Site m_site;

private Q_SLOTS:
    // One connected site serves every row of both tests. If the set-up fails, Qt Test runs none of
    // them. Since the state in the site is shared, a test that depends on it has to set those
    // fields itself first.
    void initTestCase() { QVERIFY(m_site.setUp()); }

    void outcomes_data()
    {
        QTest::addColumn<int>("asker");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("warning");
        const int ok = int(LoginCheck::Verdict::Granted);
        const int no = int(LoginCheck::Verdict::Refused);
        const int stay = int(LoginCheck::Verdict::StayOpen);
        const QString wrong = QStringLiteral("Неверный пароль!");
        QTest::newRow("empty login") << int(Archive) << QStringLiteral("  ") << QString() << stay
                                     << QStringLiteral("Логин не указан!");
        QTest::newRow("settings: admin") << int(Settings) << QStringLiteral("admin") << QStringLiteral("admin") << ok << QString();
        QTest::newRow("settings: ADMIN typed") << int(Settings) << QStringLiteral("ADMIN") << QStringLiteral("admin") << ok
                                               << QString();
        QTest::newRow("settings: another login") << int(Settings) << QStringLiteral("chief") << QStringLiteral("chief1")
                                                 << stay
                                                 << QStringLiteral("Войти в этот режим может только пользователь admin!");
        QTest::newRow("settings: wrong password") << int(Settings) << QStringLiteral("admin") << QStringLiteral("x") << no
                                                  << wrong;
        QTest::newRow("admin archive, empty mask") << int(Archive) << QStringLiteral("Admin") << QStringLiteral("admin")
                                                   << ok << QString();
        QTest::newRow("admin door control") << int(DoorControl) << QStringLiteral("admin") << QStringLiteral("admin") << ok
                                            << QString();
        QTest::newRow("archive right") << int(Archive) << QStringLiteral("arc") << QStringLiteral("arc123") << ok << QString();
        QTest::newRow("no archive right") << int(Archive) << QStringLiteral("door") << QStringLiteral("door123") << no
                                          << QStringLiteral("У вас нет права на просмотр архива!");
        QTest::newRow("door right") << int(DoorControl) << QStringLiteral("door") << QStringLiteral("door123") << ok
                                    << QString();
        QTest::newRow("no door right") << int(DoorControl) << QStringLiteral("arc") << QStringLiteral("arc123") << no
                                       << QStringLiteral("У вас нет права на управление проходами!");
        QTest::newRow("every ACS bit but ours") << int(Archive) << QStringLiteral("guard") << QStringLiteral("guard1") << no
                                                << QStringLiteral("У вас нет права на просмотр архива!");
        QTest::newRow("short mask: archive bit past the end") << int(Archive) << QStringLiteral("short")
                                                              << QStringLiteral("short1") << no
                                                              << QStringLiteral("У вас нет права на просмотр архива!");
        QTest::newRow("short mask: door bit there") << int(DoorControl) << QStringLiteral("short") << QStringLiteral("short1")
                                                    << ok << QString();
        QTest::newRow("empty mask: refused silently") << int(Archive) << QStringLiteral("nomask") << QStringLiteral("nomask")
                                                      << no << QString();
        QTest::newRow("both rights") << int(Archive) << QStringLiteral("chief") << QStringLiteral("chief1") << ok << QString();
        QTest::newRow("Cyrillic login") << int(DoorControl) << QStringLiteral("охрана") << QStringLiteral("пароль") << ok
                                        << QString();
        QTest::newRow("wrong password") << int(Archive) << QStringLiteral("arc") << QStringLiteral("arc124") << no << wrong;
        QTest::newRow("unknown login, empty password") << int(Archive) << QStringLiteral("nobody") << QString() << no
                                                       << wrong;
        QTest::newRow("prefix of the password") << int(Archive) << QStringLiteral("arc") << QStringLiteral("arc") << no
                                                << wrong;
        QTest::newRow("password longer than the row") << int(Archive) << QStringLiteral("arc") << QString(41, u'x') << stay
                                                      << QStringLiteral("Пароль слишком длинный: для этого логина не более %1 символов!")
                                                             .arg(40 - 10 * (('a' + 'r' + 'c') % 4));
    }
    void outcomes()
    {
        QFETCH(int, asker);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(int, verdict);
        QFETCH(QString, warning);
        const LoginCheck::Result result = LoginCheck::check(*m_site.dm, request(asker, login, password));
        QCOMPARE(int(result.verdict), verdict);
        QCOMPARE(result.warning, warning);
    }

    // An old site with "admin" and "ADMIN" in CARTAB: neither row logs in,
    // whichever password is typed, and the work log names the rows.
    void ambiguousName_data()
    {
        QTest::addColumn<int>("asker");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<bool>("ambiguous");
        const int no = int(LoginCheck::Verdict::Refused);
        QTest::newRow("settings, row 1's password")
            << int(Settings) << QStringLiteral("admin") << QStringLiteral("admin") << no << true;
        QTest::newRow("settings, the other row's password")
            << int(Settings) << QStringLiteral("ADMIN") << QStringLiteral("other") << no << true;
        QTest::newRow("archive, row 1's password")
            << int(Archive) << QStringLiteral("Admin") << QStringLiteral("admin") << no << true;
        QTest::newRow("door control, the other row's password")
            << int(DoorControl) << QStringLiteral("admin") << QStringLiteral("other") << no << true;
        QTest::newRow("wrong password") << int(Archive) << QStringLiteral("ADMIN") << QStringLiteral("x") << no << true;
        QTest::newRow("a name of one row is not touched")
            << int(Archive) << QStringLiteral("arc") << QStringLiteral("arc123") << int(LoginCheck::Verdict::Granted)
            << false;
    }
    void ambiguousName()
    {
        QFETCH(int, asker);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(int, verdict);
        QFETCH(bool, ambiguous);
        // One data module per process: the row comes and goes on the shared site.
        if (!m_site.state.workLog.isOpen())
            QVERIFY(m_site.openWorkLog());
        {
            QSqlQuery q(m_site.db->connection());
            q.prepare(QStringLiteral("insert into CARTAB (N, logname, passw, rightmask) values (9, 'ADMIN', :p, :m)"));
            q.bindValue(QStringLiteral(":p"),
                        m_site.dm->EncodePassw(QStringLiteral("ADMIN"), QStringLiteral("other")).value());
            q.bindValue(QStringLiteral(":m"), QByteArray(69, '\0'));
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
        auto dropRow = qScopeGuard([this] { m_site.db->exec(QStringLiteral("delete from CARTAB where N = 9")); });
        QFile file(m_site.state.workLog.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const qint64 before = file.size();
        const LoginCheck::Result result = LoginCheck::check(*m_site.dm, request(asker, login, password));
        QCOMPARE(int(result.verdict), verdict);
        // No more than a wrong password tells.
        QCOMPARE(result.warning, ambiguous ? QStringLiteral("Неверный пароль!") : QString());

        // What this login wrote to the work log.
        QVERIFY(file.seek(before));
        const QString log = Cp1251::toUnicode(file.readAll());
        const QString line =
            QStringLiteral(" вход не выполнен: имя пользователя \"%1\" неоднозначно, в CARTAB строки N = 1, 9\r\n")
                .arg(login);
        QCOMPARE(log.count(line), ambiguous ? 1 : 0);
        QCOMPARE(log.count(u'\n'), ambiguous ? 1 : 0);
    }

    // The door control caption names the action to come, not the present state: with control off
    // it offers to switch it on, and the reverse. Only the settings row expects a login filled in
    // beforehand.
    void dialogThroughCheckPassw_data()
    {
        QTest::addColumn<int>("asker");
        QTest::addColumn<bool>("doorControlOn");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("prefilled");
        QTest::newRow("settings") << int(Settings) << false
                                  << QStringLiteral("Для доступа к настройкам укажите логин и пароль") << QStringLiteral("admin");
        QTest::newRow("archive") << int(Archive) << false << QStringLiteral("Для доступа к архиву укажите логин и пароль")
                                 << QString();
        QTest::newRow("door control off") << int(DoorControl) << false << QStringLiteral("ВКЛЮЧИТЬ управление проходами")
                                          << QString();
        QTest::newRow("door control on") << int(DoorControl) << true << QStringLiteral("ВЫКЛЮЧИТЬ управление проходами")
                                         << QString();
    }
    void dialogThroughCheckPassw()
    {
        QFETCH(int, asker);
        QFETCH(bool, doorControlOn);
        QFETCH(QString, caption);
        QFETCH(QString, prefilled);
        MessageBox::setRecording(true);
        // A failed check returns from the function at once, so recording is switched off by the
        // guard rather than by a last line.
        auto cleanup = qScopeGuard([] { MessageBox::setRecording(false); });
        RuntimeState &state = m_site.state;
        state.hostName = QStringLiteral("POST-1");
        state.doorControl = doorControlOn;
        state.operatorText = QStringLiteral("Оператор: Талмо+");
        // The window is only constructed; FormCreate is not called here, so the test drives
        // CheckPassw without the start-up that it performs.
        TFMain w(state, *m_site.dm);
        QString seenCaption, seenLogin;
        bool passwordFocused = false;
        // CheckPassw blocks in the dialog's own event loop. The timer is therefore armed before
        // the call and fires inside that loop. It captures locals by reference, which is sound
        // because they outlive the call.
        QTimer::singleShot(0, [&] {
            // With no dialog up, nothing is recorded and the comparisons after the call fail.
            auto *d = qobject_cast<TFPassw *>(QApplication::activeModalWidget());
            if (!d)
                return;
            seenCaption = d->windowTitle();
            seenLogin = d->ELog->text();
            // hasFocus() needs an active window, which a test platform may not give; focusWidget()
            // tells which child would receive the focus in that case.
            passwordFocused = d->EPsw->hasFocus() || d->focusWidget() == d->EPsw;
            d->ELog->setText(QStringLiteral("admin"));
            d->EPsw->setText(QStringLiteral("admin"));
            QTest::keyClick(d->EPsw, Qt::Key_Return); // Enter acts as "Войти"
            // Return should have closed the dialog. If it did not, rejecting it ends the modal
            // loop, and the test fails on the result instead of hanging.
            if (d->isVisible())
                d->reject();
        });
        const bool granted = w.CheckPassw(asker == Settings, asker == Archive, asker == DoorControl);
        QVERIFY(granted);
        QCOMPARE(seenCaption, caption);
        QCOMPARE(seenLogin, prefilled);
        // The cursor waits in the password field when the login is already there, and elsewhere
        // when the login still has to be typed.
        QCOMPARE(passwordFocused, !prefilled.isEmpty());
        // A granted login appends the host name and login to the operator text, here " (POST-1/
        // admin)".
        QCOMPARE(state.operatorText, QStringLiteral("Оператор: Талмо+ (POST-1/ admin)"));

        // Cancelled: refused, the operator text stays.
        QTimer::singleShot(0, [] {
            if (auto *d = qobject_cast<TFPassw *>(QApplication::activeModalWidget()))
                d->BBCancel->click();
        });
        // A value the program would not produce itself, so any change made on cancelling shows. It
        // is set before the call, since the timer fires only once the dialog runs.
        state.operatorText = QStringLiteral("before");
        QVERIFY(!w.CheckPassw(asker == Settings, asker == Archive, asker == DoorControl));
        QCOMPARE(state.operatorText, QStringLiteral("before"));
    }
};

TALMO_DB_TEST_MAIN(TestLogin, QApplication)
#include "tst_login.moc"
