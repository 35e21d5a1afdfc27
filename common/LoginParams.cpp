#include "LoginParams.h"

#include "IniFile.h"
#include "SqlDialect.h"
#include "XorCodec.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>

namespace {

const QString kMSSQL = QStringLiteral("MSSQL");
const QString kHostName = QStringLiteral("HostName");
const QString kDatabase = QStringLiteral("Database");
const QString kUserName = QStringLiteral("UserName");
const QString kPassword = QStringLiteral("Password");
const QString kDriver = QStringLiteral("Driver");
const QString kOdbcDriver = QStringLiteral("OdbcDriver");

QString braced(const QString &value)
{
    QString v = value;
    v.replace(u'}', QStringLiteral("}}"));
    return u'{' + v + u'}';
}

} // namespace

QString ConnectionText::build(int mssql, const QString &host, const QString &database,
                              const QString &user, const QString &password)
{
    if (mssql == 2005) {
        return QStringLiteral("Provider=SQLOLEDB;Data Source=") + host + QStringLiteral(";Initial Catalog=")
            + database + QStringLiteral(";UID=") + user + QStringLiteral(";PWD=") + password;
    }
    return QStringLiteral("Provider=SQLOLEDB.1;Data Source=") + host + QStringLiteral(";Initial Catalog=")
        + database + QStringLiteral(";User ID=") + user + QStringLiteral(";Password=") + password;
}

ConnectionText ConnectionText::parse(const QString &text)
{
    ConnectionText ct;
    // The password comes last and may hold anything; take it off first.
    QString head = text;
    for (const QString &pwKey : {QStringLiteral(";PWD="), QStringLiteral(";Password=")}) {
        const qsizetype at = head.indexOf(pwKey, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            ct.password = head.mid(at + pwKey.size());
            head = head.left(at);
            break;
        }
    }
    const QStringList parts = head.split(u';');
    for (const QString &part : parts) {
        const qsizetype eq = part.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = part.left(eq).trimmed();
        const QString value = part.mid(eq + 1);
        if (key.compare(QLatin1String("Provider"), Qt::CaseInsensitive) == 0)
            ct.provider = value;
        else if (key.compare(QLatin1String("Data Source"), Qt::CaseInsensitive) == 0)
            ct.dataSource = value;
        else if (key.compare(QLatin1String("Initial Catalog"), Qt::CaseInsensitive) == 0)
            ct.catalog = value;
        else if (key.compare(QLatin1String("UID"), Qt::CaseInsensitive) == 0
                 || key.compare(QLatin1String("User ID"), Qt::CaseInsensitive) == 0)
            ct.user = value;
    }
    return ct;
}

QString odbcConnectionString(const ConnectionText &ct, const QString &odbcDriver)
{
    // "(local)" and "." name the local server on Windows; FreeTDS needs a host.
    QString server = ct.dataSource;
    if (server.compare(QLatin1String("(local)"), Qt::CaseInsensitive) == 0 || server == QLatin1String("."))
        server = QStringLiteral("localhost");
    else if (server.startsWith(QLatin1String("(local)\\"), Qt::CaseInsensitive) || server.startsWith(QLatin1String(".\\")))
        server = QStringLiteral("localhost") + server.mid(server.indexOf(u'\\'));
    return QStringLiteral("DRIVER=") + braced(odbcDriver) + QStringLiteral(";SERVER=") + braced(server)
        + QStringLiteral(";DATABASE=") + braced(ct.catalog) + QStringLiteral(";UID=") + braced(ct.user)
        + QStringLiteral(";PWD=") + braced(ct.password) + u';';
}

LoginParams LoginParams::read(const IniFile &ini, const QString &section, const QString &defaultDatabase,
                              const QString &defaultUser, const QByteArray &xorKey)
{
    LoginParams p;
    p.mssql = ini.readInteger(section, kMSSQL, 2000);
    p.hostName = ini.readString(section, kHostName, QStringLiteral("(local)"));
    p.database = ini.readString(section, kDatabase, defaultDatabase);
    p.userName = ini.readString(section, kUserName, defaultUser);
    p.password = XorCodec::decodeText(ini.readString(section, kPassword, QString()), xorKey);
    p.driver = ini.readString(section, kDriver, QString()).trimmed();
    p.odbcDriver = ini.readString(section, kOdbcDriver, QStringLiteral("FreeTDS"));
    return p;
}

bool LoginParams::writeDialogKeys(IniFile &ini, const QString &section, const QByteArray &xorKey) const
{
    return ini.writeString(section, kHostName, hostName)
        && ini.writeString(section, kDatabase, database)
        && ini.writeString(section, kUserName, userName)
        && ini.writeString(section, kPassword, XorCodec::encodeText(password, xorKey))
        && ini.writeInteger(section, kMSSQL, mssql == 2005 ? 2005 : 2000);
}

QString LoginParams::connectionText() const
{
    return ConnectionText::build(mssql, hostName, database, userName, password);
}

QString LoginParams::qtDriver() const
{
    const QString d = driver.toUpper();
    if (d == QLatin1String("QPSQL") || d == QLatin1String("QSQLITE"))
        return d;
    return QStringLiteral("QODBC");
}

QSqlDatabase openDatabase(const QString &connectionName, const LoginParams &params,
                          const QString &programFolder, QString *error, bool createSqliteFile)
{
    if (QSqlDatabase::contains(connectionName)) {
        QSqlDatabase::database(connectionName, false).close();
        QSqlDatabase::removeDatabase(connectionName);
    }
    const QString driver = params.qtDriver();
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, connectionName);
    if (!db.isValid()) {
        if (error)
            *error = QStringLiteral("Драйвер базы данных %1 не установлен").arg(driver);
        return db;
    }
    // The site's connection text is the one source of the values for every driver.
    const ConnectionText ct = ConnectionText::parse(params.connectionText());
    if (driver == QLatin1String("QODBC")) {
        db.setDatabaseName(odbcConnectionString(ct, params.odbcDriver));
        db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=30;SQL_ATTR_CONNECTION_TIMEOUT=60"));
    } else if (driver == QLatin1String("QPSQL")) {
        QString host = ct.dataSource;
        const qsizetype colon = host.lastIndexOf(u':');
        if (colon > 0) {
            bool ok = false;
            const int port = host.mid(colon + 1).toInt(&ok);
            if (ok)
                db.setPort(port);
            host.truncate(colon);
        }
        db.setHostName(host);
        db.setDatabaseName(ct.catalog);
        db.setUserName(ct.user);
        db.setPassword(ct.password);
        db.setConnectOptions(QStringLiteral("connect_timeout=30;options='-c statement_timeout=60000'"));
    } else {
        const QString file = QDir(programFolder).absoluteFilePath(ct.catalog);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (!createSqliteFile && !QFileInfo(file).isFile()) {
            if (error)
                *error = QStringLiteral("Файл базы данных %1 не найден").arg(file);
            return db;
        }
    }
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        return db;
    }
    QString prepError;
    if (!SqlDialect::prepareConnection(db, &prepError)) {
        if (error)
            *error = prepError;
        db.close();
    }
    return db;
}
