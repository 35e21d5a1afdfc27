#include "ModalWatch.h"
#include "common/IniFile.h"
#include "common/LoginParams.h"
#include "common/XorCodec.h"
#include "talmo/shell/CParam.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

const QString kSect = QStringLiteral("LoginK");

LoginParams readLoginK(const IniFile &ini)
{
    return LoginParams::read(ini, kSect, QStringLiteral("verkas"), QStringLiteral("sa"), XorCodec::defaultKey());
}

// The dialog as ConnectDB shows it for the file.
std::unique_ptr<TFCParam> dialogFor(IniFile &ini)
{
    auto d = std::make_unique<TFCParam>(ini, XorCodec::defaultKey());
    d->Sect = kSect;
    d->setValues(readLoginK(ini));
    return d;
}

void chooseBackend(TFCParam *d, const QString &driver)
{
    d->ComboDriver->setCurrentIndex(d->ComboDriver->findData(driver));
}

QString labelOf(TFCParam *d, QWidget *field)
{
    // EBase shares its row with BBFile: the row's label is the layout's.
    QWidget *w = field;
    for (auto *form : d->findChildren<QFormLayout *>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem *item = form->itemAt(row, QFormLayout::FieldRole);
            if (!item)
                continue;
            const bool here = item->widget() == w || (item->layout() && item->layout()->indexOf(w) >= 0);
            if (here) {
                if (auto *label = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget()))
                    return label->isVisibleTo(d) ? label->text() : QString();
            }
        }
    }
    return QStringLiteral("?");
}

} // namespace

class TestConnectDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The file holds a PostgreSQL site (and the site's ODBC driver); the
    // operator picks a backend and types into the fields it shows. A null
    // value is a field left as it came from the file.
    void backendsAndFields_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<int>("year"); // -1: not touched
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("writtenDriver"); // null: no Driver key
        QTest::addColumn<int>("writtenYear");
        QTest::addColumn<QStringList>("shown"); // besides EBase
        QTest::addColumn<QString>("hostLabel");
        QTest::addColumn<QString>("baseLabel");
        const QStringList servers{QStringLiteral("EHost"), QStringLiteral("EUser"), QStringLiteral("EPass")};
        QTest::newRow("SQL Server 2000") << "QODBC" << 0 << "SRV\\INST"
                                         << "verkas"
                                         << "sa"
                                         << "p;w" << QString() << 2000
                                         << (QStringList{QStringLiteral("ComboYear")} + servers) << "Имя SQL-сервера"
                                         << "База данных";
        QTest::newRow("SQL Server 2005") << "QODBC" << 1 << "(local)"
                                         << "verkas_ms"
                                         << "оператор"
                                         << "" << QString() << 2005
                                         << (QStringList{QStringLiteral("ComboYear")} + servers) << "Имя SQL-сервера"
                                         << "База данных";
        QTest::newRow("PostgreSQL, host and port") << "QPSQL" << -1 << "db1:5433"
                                                   << "база"
                                                   << "guard"
                                                   << "Секрет}"
                                                   << "QPSQL" << 2005 << servers << "Сервер PostgreSQL"
                                                   << "База данных";
        QTest::newRow("PostgreSQL, nothing typed") << "QPSQL" << -1 << QString() << QString() << QString() << QString()
                                                   << "QPSQL" << 2005 << servers << "Сервер PostgreSQL"
                                                   << "База данных";
        QTest::newRow("SQLite file") << "QSQLITE" << -1 << QString() << "data/verkas.db" << QString() << QString()
                                     << "QSQLITE" << 2005 << QStringList{QStringLiteral("BBFile")} << QString()
                                     << "Файл базы данных";
    }
    void backendsAndFields()
    {
        QFETCH(QString, driver);
        QFETCH(int, year);
        QFETCH(QString, host);
        QFETCH(QString, base);
        QFETCH(QString, user);
        QFETCH(QString, pass);
        QFETCH(QString, writtenDriver);
        QFETCH(int, writtenYear);
        QFETCH(QStringList, shown);
        QFETCH(QString, hostLabel);
        QFETCH(QString, baseLabel);

        QTemporaryDir dir;
        IniFile ini(dir.filePath(QStringLiteral("Talmo.INI")));
        LoginParams before;
        before.driver = QStringLiteral("QPSQL");
        before.mssql = 2005;
        before.hostName = QStringLiteral("old:5432");
        before.database = QStringLiteral("olddb");
        before.userName = QStringLiteral("olduser");
        before.password = QStringLiteral("oldpw");
        QVERIFY(before.writeDialogKeys(ini, kSect, XorCodec::defaultKey()));
        QVERIFY(ini.writeString(kSect, QStringLiteral("OdbcDriver"), QStringLiteral("PostgreSQL Unicode")));

        auto d = dialogFor(ini);
        QCOMPARE(d->ComboDriver->currentData().toString(), QStringLiteral("QPSQL"));
        QCOMPARE(d->EHost->text(), before.hostName);
        chooseBackend(d.get(), driver);
        const QStringList optional{QStringLiteral("ComboYear"), QStringLiteral("EHost"), QStringLiteral("EUser"),
                                   QStringLiteral("EPass"), QStringLiteral("BBFile")};
        for (const QString &name : optional) {
            auto *w = d->findChild<QWidget *>(name);
            QVERIFY2(w, qPrintable(name));
            QVERIFY2(w->isVisibleTo(d.get()) == shown.contains(name), qPrintable(name));
        }
        QVERIFY(d->EBase->isVisibleTo(d.get()));
        QCOMPARE(labelOf(d.get(), d->EHost), hostLabel);
        QCOMPARE(labelOf(d.get(), d->EBase), baseLabel);
        QCOMPARE(labelOf(d.get(), d->ComboDriver), QStringLiteral("Тип базы данных"));

        if (year >= 0)
            d->ComboYear->setCurrentIndex(year);
        const auto type = [](QLineEdit *e, const QString &v) {
            if (!v.isNull())
                e->setText(v);
        };
        type(d->EHost, host);
        type(d->EBase, base);
        type(d->EUser, user);
        type(d->EPass, pass);
        d->BBOK->click();
        QCOMPARE(d->result(), int(QDialog::Accepted));

        const auto orOld = [](const QString &typed, const QString &old) { return typed.isNull() ? old : typed; };
        QCOMPARE(ini.valueExists(kSect, QStringLiteral("Driver")), !writtenDriver.isNull());
        QCOMPARE(ini.readString(kSect, QStringLiteral("Driver"), QString()), writtenDriver);
        QCOMPARE(ini.readInteger(kSect, QStringLiteral("MSSQL"), 0), writtenYear);
        QCOMPARE(ini.readString(kSect, QStringLiteral("HostName"), QString()), orOld(host, before.hostName));
        QCOMPARE(ini.readString(kSect, QStringLiteral("Database"), QString()), orOld(base, before.database));
        QCOMPARE(ini.readString(kSect, QStringLiteral("UserName"), QString()), orOld(user, before.userName));
        QCOMPARE(ini.readString(kSect, QStringLiteral("Password"), QString()),
                 XorCodec::encodeText(orOld(pass, before.password), XorCodec::defaultKey()));
        QCOMPARE(ini.readString(kSect, QStringLiteral("OdbcDriver"), QString()), QStringLiteral("PostgreSQL Unicode"));

        // The next dialog shows what was written.
        auto again = dialogFor(ini);
        QCOMPARE(again->ComboDriver->currentData().toString(), driver);
        QCOMPARE(again->ComboYear->currentIndex(), writtenYear == 2005 ? 1 : 0);
        QCOMPARE(again->EHost->text(), orOld(host, before.hostName));
        QCOMPARE(again->EBase->text(), orOld(base, before.database));
        QCOMPARE(again->EUser->text(), orOld(user, before.userName));
        QCOMPARE(again->EPass->text(), orOld(pass, before.password));
        QCOMPARE(again->BBFile->isVisibleTo(again.get()), driver == QLatin1String("QSQLITE"));
    }

    // "Выход" writes nothing, whichever backend was picked.
    void closeWritesNothing()
    {
        QTemporaryDir dir;
        IniFile ini(dir.filePath(QStringLiteral("Talmo.INI")));
        QVERIFY(ini.writeString(kSect, QStringLiteral("Database"), QStringLiteral("verkas")));
        auto d = dialogFor(ini);
        QCOMPARE(d->ComboDriver->currentData().toString(), QStringLiteral("QODBC"));
        chooseBackend(d.get(), QStringLiteral("QSQLITE"));
        d->EBase->setText(QStringLiteral("other.db"));
        d->BBClose->click();
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QVERIFY(!ini.valueExists(kSect, QStringLiteral("Driver")));
        QCOMPARE(ini.readString(kSect, QStringLiteral("Database"), QString()), QStringLiteral("verkas"));
        QVERIFY(!ini.valueExists(kSect, QStringLiteral("HostName")));
    }

    // This run's database entered into the dialog of a fresh program folder
    // is what the programs then connect to: the SQLite file through the
    // chooser, the PostgreSQL server natively, and over ODBC with the SQL
    // Server form and the site's ODBC driver.
    void writtenParametersConnect()
    {
        QTemporaryDir dir;
        TestSupport::TestDatabase db(dir.path());
        QVERIFY2(db.ok(), qPrintable(db.error()));
        QVERIFY(db.exec(QStringLiteral("create table RT (N integer)")));
        QVERIFY(db.exec(QStringLiteral("insert into RT (N) values (7)")));
        const LoginParams good = db.params();
        IniFile ini(dir.filePath(QStringLiteral("Talmo.INI")));
        if (!good.odbcDriver.isEmpty())
            QVERIFY(ini.writeString(kSect, QStringLiteral("OdbcDriver"), good.odbcDriver));

        auto d = dialogFor(ini);
        QCOMPARE(d->ComboDriver->currentData().toString(), QStringLiteral("QODBC"));
        chooseBackend(d.get(), good.qtDriver());
        if (good.qtDriver() == QLatin1String("QSQLITE")) {
            bool seen = false;
            QString question;
            whenModal<QFileDialog>(
                [&good, &question](QFileDialog *f) {
                    // As the operator does: the folder opened, the name typed
                    // into the focused name field (selectFile leaves a field
                    // that has the focus as it was), then "Open".
                    f->setDirectory(QFileInfo(good.database).absolutePath());
                    auto *name = f->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                    if (!name) {
                        question = QStringLiteral("no file name field");
                        f->reject();
                        return;
                    }
                    name->setText(QFileInfo(good.database).fileName());
                    // A question from the chooser (a file it cannot find) is
                    // answered and reported instead of waiting for a hand.
                    bool asked = false;
                    whenModal<QMessageBox>(
                        [&question](QMessageBox *box) {
                            question = box->text();
                            box->reject();
                        },
                        &asked, 250);
                    static_cast<QDialog *>(f)->accept(); // QFileDialog::accept, which checks the file
                    if (f->isVisible())
                        f->reject();
                },
                &seen);
            d->BBFile->click();
            QVERIFY(seen);
            QVERIFY2(question.isEmpty(), qPrintable(question));
            // Beside the program: kept relative to its folder.
            QCOMPARE(d->EBase->text(), QStringLiteral("verkas.db"));
        } else {
            d->EHost->setText(good.hostName);
            d->EBase->setText(good.database);
            d->EUser->setText(good.userName);
            d->EPass->setText(good.password);
        }
        d->BBOK->click();
        QCOMPARE(d->result(), int(QDialog::Accepted));

        const LoginParams back = readLoginK(ini);
        QCOMPARE(back.qtDriver(), good.qtDriver());
        QCOMPARE(back.odbcDriver, good.odbcDriver.isEmpty() ? QStringLiteral("FreeTDS") : good.odbcDriver);
        const QString name = QStringLiteral("roundtrip");
        {
            QString error;
            QSqlDatabase c = openDatabase(name, back, dir.path(), &error);
            QVERIFY2(c.isOpen(), qPrintable(error));
            QSqlQuery q(c);
            QVERIFY(q.exec(QStringLiteral("select N from RT")));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 7);
        }
        QSqlDatabase::removeDatabase(name);
    }
};

TALMO_DB_TEST_MAIN(TestConnectDialog, QApplication)
#include "tst_connectdialog.moc"
