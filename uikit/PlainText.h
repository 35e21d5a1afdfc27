#pragma once

#include <QLabel>
#include <QString>
#include <QTextDocument>

// Texts of the ACS, the database or the network are shown as they are: Qt
// takes a text that looks like HTML for rich text, which draws its markup
// and loads the pictures it names, local files among them.

// `label`, showing its text as plain text.
inline QLabel *plainLabel(QLabel *label)
{
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A tool tip showing `text` as it is: a tool tip has no text format of its own.
inline QString plainToolTip(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}
