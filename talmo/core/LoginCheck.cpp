#include "LoginCheck.h"

#include "RuntimeState.h"
#include "common/OperatorLogin.h"
#include "talmo/db/MData.h"

#include <QList>
#include <QStringList>

#include <algorithm>

namespace LoginCheck {

Result check(TDMTalmo &dm, const Request &r)
{
    if (r.login.trimmed().isEmpty())
        return {Verdict::StayOpen, QStringLiteral("Логин не указан!")};
    const QString nick = OperatorLogin::loginKey(r.login);
    if (r.admin && nick != QLatin1String("ADMIN"))
        return {Verdict::StayOpen, QStringLiteral("Войти в этот режим может только пользователь admin!")};
    const std::optional<QByteArray> encoded = dm.EncodePassw(r.login, r.password);
    if (!encoded) {
        // The table T has no bytes for the rest: such a password can never match.
        return {Verdict::StayOpen, QStringLiteral("Пароль слишком длинный: для этого логина не более %1 символов!")
                                       .arg(OperatorLogin::maxPasswordLength(r.login))};
    }
    const Result wrong{Verdict::Refused, QStringLiteral("Неверный пароль!")};
    QSqlQuery q = dm.open(QPsw, {{QStringLiteral("pL"), nick.left(10)}});
    if (nick.size() > 10 || !q.next())
        return wrong;
    const QByteArray passw = q.value(1).toByteArray();
    const QByteArray mask = q.value(2).toByteArray();
    QList<int> keys{q.value(0).toInt()};
    while (q.next())
        keys.append(q.value(0).toInt());
    if (keys.size() > 1) {
        // Whichever row were taken, one operator could log in as another.
        // The guard hears no more than a wrong password tells; the log names
        // the rows for the administrator.
        std::sort(keys.begin(), keys.end());
        QStringList rows;
        for (const int n : std::as_const(keys))
            rows.append(QString::number(n));
        dm.state().workLog.writeStamped(QStringLiteral(" вход не выполнен: имя пользователя \"%1\" неоднозначно, "
                                                       "в CARTAB строки N = %2")
                                            .arg(r.login, rows.join(QStringLiteral(", "))));
        return wrong;
    }
    if (passw != *encoded)
        return wrong;
    if (r.arc || r.onOff) {
        if (nick == QLatin1String("ADMIN"))
            return {Verdict::Granted, {}};
        if (mask.isEmpty())
            return {Verdict::Refused, {}};
        if (r.arc) {
            if (OperatorLogin::hasRight(mask, OperatorLogin::RightArchive))
                return {Verdict::Granted, {}};
            return {Verdict::Refused, QStringLiteral("У вас нет права на просмотр архива!")};
        }
        if (OperatorLogin::hasRight(mask, OperatorLogin::RightDoorControl))
            return {Verdict::Granted, {}};
        return {Verdict::Refused, QStringLiteral("У вас нет права на управление проходами!")};
    }
    return {Verdict::Granted, {}};
}

} // namespace LoginCheck
