#pragma once

#include <QString>

#include <functional>

// The help pages in help/ of the program folder: the contents (index.html)
// and one page per help context (<context>.html).
namespace HelpPages {

// Shows a page; false when it could not be shown.
using Viewer = std::function<bool(const QString &pagePath)>;

QString folder(const QString &programFolder);

// A help command: 0 with data 0 shows the contents, 1 the page of help
// context `data`; any other does nothing. Answers what the operator is told
// when the page is missing or the viewer could not show it, empty otherwise.
QString run(const QString &programFolder, const Viewer &viewer, quint16 command, int data);

} // namespace HelpPages
