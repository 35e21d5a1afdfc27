#pragma once

#include <QDialog>

class QTextBrowser;

// The in-program help viewer over the pages of help/.
class HelpWindow : public QDialog
{
    Q_OBJECT

public:
    explicit HelpWindow(QWidget *parent = nullptr);

    // Shows a page; false when it cannot be read.
    bool showPage(const QString &pagePath);

private:
    QTextBrowser *m_browser;
};
