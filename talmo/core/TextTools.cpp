#include "TextTools.h"

namespace TextTools {

QString DelForbidSimbol(const QString &sn)
{
    QString out;
    out.reserve(sn.size());
    for (const QChar c : sn) {
        if (!QStringView(u"|/\\:*?\"<>").contains(c))
            out.append(c);
    }
    return out;
}

bool FindInStr(const QString &s, const QString &num)
{
    return s == num || s.contains(u',' + num + u',') || s.startsWith(num + u',') || s.endsWith(u',' + num);
}

} // namespace TextTools
