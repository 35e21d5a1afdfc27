#pragma once

class QApplication;

// For unattended runs that must act while a window waits for the operator:
// with TALMO_TEST_ANNOUNCE set, every window of the program is announced on
// standard error as it is shown, one line each:
//   window shown: NAME: TITLE
// and once more when its first paint is done:
//   window painted: NAME
// NAME is the window's object name, or its class when it has none (the
// message boxes: QMessageBox). Without the variable, or in a build without
// TALMO_TEST_HOOKS (a site's), nothing is installed.
namespace WindowAnnouncer {

void install(QApplication &app);

} // namespace WindowAnnouncer
