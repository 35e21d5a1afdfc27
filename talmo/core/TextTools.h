#pragma once

#include <QString>

// Small text routines of the event archive's lists and report files.
namespace TextTools {

// `sn` without the nine characters a file name cannot hold: | / \ : * ? " < >.
QString DelForbidSimbol(const QString &sn);

// Whether `num` is an element of the comma-separated list `s`, compared as
// texts (7 is not an element of 17,70).
bool FindInStr(const QString &s, const QString &num);

} // namespace TextTools
