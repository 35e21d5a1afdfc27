#pragma once

class QCoreApplication;

// Qt's own texts in Russian (the buttons of message boxes, the file, folder
// and colour dialogs), from the system's Qt translations; answers whether
// they were found. Without them those texts stay English, nothing fails.
bool installQtTranslation(QCoreApplication &app);
