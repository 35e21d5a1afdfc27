#include "SettingsRules.h"

#include "talmo/link/EventRules.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace SettingsRules {

std::optional<int> pairedEvent(int code)
{
    using namespace EventRules;
    static const QList<QPair<int, int>> pairs{
        {PassIn, PassIn9}, {PassOut, PassOut10}, {PassIn166, PassIn168}, {PassOut167, PassOut169}};
    for (const auto &p : pairs) {
        if (p.first == code)
            return p.second;
        if (p.second == code)
            return p.first;
    }
    return std::nullopt;
}

void uncheckPairedEvent(const QList<int> &codes, QList<bool> &checked, int clicked)
{
    if (clicked < 0 || clicked >= codes.size() || clicked >= checked.size() || !checked[clicked])
        return;
    const std::optional<int> partner = pairedEvent(codes[clicked]);
    if (!partner)
        return;
    // Found by code, not by its place: the list is the query's, and a site's
    // event table may lack a line.
    const qsizetype other = codes.indexOf(*partner);
    if (other >= 0 && other < checked.size())
        checked[other] = false;
}

QString eventsText(const QList<int> &codes, const QList<bool> &checked)
{
    QStringList parts;
    for (qsizetype i = 0; i < codes.size() && i < checked.size(); ++i) {
        if (checked[i])
            parts.append(QString::number(codes[i]));
    }
    return parts.join(u',');
}

QList<QPair<int, int>> closePositions(const QList<QPair<int, int>> &keyAndPositionInOrder)
{
    QList<QPair<int, int>> changes;
    int number = 0;
    // Keys 5, 8, 9 at positions 1, 3, 4 give (8, 2) and (9, 3); the first row already holds its
    // number and is left out.
    for (const auto &row : keyAndPositionInOrder) {
        ++number;
        if (row.second != number)
            changes.append({row.first, number});
    }
    return changes;
}

int cappedRows(int rows, int doorCount)
{
    // Four rows with 2 doors become 2, and with no doors 1. A value of 1 or less passes through
    // unchanged.
    if (rows > 1 && rows > doorCount)
        return std::max(1, doorCount);
    return rows;
}

UpdateChoice updateChoiceOf(const QString &doUpdate)
{
    if (doUpdate.trimmed() == QLatin1String("1"))
        return UpdateHttp;
    if (doUpdate.trimmed() == QLatin1String("2"))
        return UpdateNet;
    return NoUpdate;
}

QString textError(const QString &field, const QString &value, int maxLength, bool required)
{
    if (required && value.trimmed().isEmpty())
        return QStringLiteral("Поле «%1» не может быть пустым!").arg(field);
    if (value.size() > maxLength) {
        return QStringLiteral("Поле «%1»: не более %2 символов (введено %3)!")
            .arg(field)
            .arg(maxLength)
            .arg(value.size());
    }
    return {};
}

QString numberError(const QString &field, int value, int min, int max)
{
    if (value < min || value > max)
        return QStringLiteral("Поле «%1»: допустимы значения от %2 до %3!").arg(field).arg(min).arg(max);
    return {};
}

QString addressError(const QString &field, const QString &value, bool required)
{
    if (value.isEmpty())
        return required ? QStringLiteral("Поле «%1» не может быть пустым!").arg(field) : QString();
    if (value.contains(QStringLiteral("://"))) {
        // The snapshot address is built as "http://" + address + "/" + path.
        return QStringLiteral("Поле «%1»: адрес указывается без «http://», только имя или IP адрес и, при "
                              "необходимости, порт через двоеточие!")
            .arg(field);
    }
    static const QRegularExpression space(QStringLiteral("\\s"));
    if (value.contains(space))
        return QStringLiteral("Поле «%1»: адрес не может содержать пробелов!").arg(field);
    if (const QString tooLong = textError(field, value, Column::IpAddr); !tooLong.isEmpty())
        return tooLong;
    const qsizetype colon = value.lastIndexOf(u':');
    const QString host = colon < 0 ? value : value.left(colon);
    if (colon >= 0) {
        bool number = false;
        const int port = value.mid(colon + 1).toInt(&number);
        if (!number || port < 1 || port > 65535)
            return QStringLiteral("Поле «%1»: порт после двоеточия должен быть числом от 1 до 65535!").arg(field);
    }
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9._-]*[A-Za-z0-9])?$"));
    if (!hostName.match(host).hasMatch())
        return QStringLiteral("Поле «%1»: «%2» не является именем или IP адресом!").arg(field, host);
    return {};
}

} // namespace SettingsRules
