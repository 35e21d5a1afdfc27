/*
 * Calculations over lists and numbers that keep no state between calls. The event functions read
 * codes and check marks as parallel lists and go no further than the shorter one. The save uses
 * closePositions to renumber the doors and cappedRows to fit the panel rows to the door count.
 */
#include "SettingsRules.h"

#include <QStringList>

#include <algorithm>

namespace SettingsRules {

std::optional<int> pairedEvent(int code)
{
    static const QList<QPair<int, int>> pairs{{7, 9}, {8, 10}, {166, 168}, {167, 169}};
    for (const auto &p : pairs) {
        if (p.first == code)
            return p.second;
        if (p.second == code)
            return p.first;
    }
    return std::nullopt;
}

void clbEventsClickCheck(const QList<int> &codes, QList<bool> &checked, int clicked)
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

} // namespace SettingsRules
