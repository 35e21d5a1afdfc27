#pragma once

#include <QRect>
#include <QSize>
#include <QString>

class IniFile;
class QWidget;

// A window's place and size in the configuration file (Left, Top, Width,
// Height under the window's own section), kept on the screens there are now.
namespace WindowPlacement {

// Moves and sizes `window` as `section` says; a key that is not there takes
// its value from `defaults`, a size of zero or below takes `fallback`.
// A hand-edited or stale geometry neither costs a huge window nor leaves it
// out of sight (WindowFit).
void restore(QWidget *window, const IniFile &ini, const QString &section, const QRect &defaults,
             const QSize &fallback);
// Writes the window's place (its frame's corner) and size under `section`.
void save(const QWidget *window, IniFile &ini, const QString &section);

} // namespace WindowPlacement
