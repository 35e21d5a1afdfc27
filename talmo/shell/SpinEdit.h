#pragma once

#include <QSpinBox>

#include <algorithm>

// A number field that keeps what is typed beyond its range and brings it to
// the nearer end when the editing ends: a plain spin box refuses the
// keystroke that goes beyond, so "400" typed into 1..365 became 40.
class SpinEdit : public QSpinBox
{
public:
    explicit SpinEdit(QWidget *parent = nullptr)
        : QSpinBox(parent)
    {
        setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    }

    // What is typed, brought into the range: a grid's cell editor is read
    // before the field's own correction runs.
    int typedValue() const
    {
        const QString typed = cleanText();
        return typed.trimmed().isEmpty() ? value() : valueFromText(typed);
    }

protected:
    QValidator::State validate(QString &text, int &pos) const override
    {
        const QValidator::State state = QSpinBox::validate(text, pos);
        if (state != QValidator::Invalid)
            return state;
        bool number = false;
        text.trimmed().toLongLong(&number);
        return number ? QValidator::Intermediate : QValidator::Invalid;
    }
    int valueFromText(const QString &text) const override
    {
        bool number = false;
        const qlonglong v = text.trimmed().toLongLong(&number);
        if (!number)
            return QSpinBox::valueFromText(text);
        return int(std::clamp(v, qlonglong(minimum()), qlonglong(maximum())));
    }
    void fixup(QString &text) const override { text = textFromValue(valueFromText(text)); }
};
