#include "SheetColumns.h"

namespace SheetColumns {

const QStringList &headers()
{
    static const QStringList h{QStringLiteral("Дата и время"), QStringLiteral("Наименование прохода"),
                               QStringLiteral("Событие"),      QStringLiteral("ФИО"),
                               QStringLiteral("Таб.№"),        QStringLiteral("Подразделение/организация"),
                               QStringLiteral("Должность"),    QStringLiteral("Hex-код карты"),
                               QStringLiteral("Фотография"),   QStringLiteral("Стоп-кадр")};
    return h;
}

QString cellText(const QString &text)
{
    // XML 1.0 has no place for C0 controls other than tab, line feed and
    // carriage return; a stray one from the database would spoil the file.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x20 && u < 0xFFFE) || c == u'\t' || c == u'\n' || c == u'\r')
            out += c;
    }
    return out;
}

QStringList values(const ArcRow &row)
{
    return {cellText(row.dt.toString(QStringLiteral("dd.MM.yy hh:mm"))),
            cellText(row.pobjText),
            cellText(row.evText),
            cellText(row.fio),
            cellText(row.tabn),
            cellText(row.dep),
            cellText(row.job),
            cellText(row.numKd)};
}

} // namespace SheetColumns
