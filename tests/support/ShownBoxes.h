#pragma once

// The message boxes recorded so far (MessageBox::setRecording), each as its
// kind and text.

#include "uikit/MessageBox.h"

#include <QList>
#include <QPair>
#include <QString>

using Boxes = QList<QPair<int, QString>>;

inline Boxes boxes()
{
    Boxes out;
    for (const MessageBox::Shown &s : MessageBox::history())
        out.append({int(s.kind), s.text});
    return out;
}
