/*
 * Holds a bounded whole number whose only record is the text of the line edit. Reading parses and
 * clamps that text; stepping reads it, adds to it and writes it back. Input is filtered by key
 * before the base class sees it, then by the validator for the whole edit. Neither filter looks at
 * the range, so a number may stand out of range until the focus leaves the box.
 */
#include "window/SpinEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

TSpinEdit::TSpinEdit(QWidget* parent)
    : QAbstractSpinBox(parent)
{
    SetValue(minValue_);
}

void TSpinEdit::SetRange(int minValue, int maxValue)
{
    minValue_ = minValue;
    // std::clamp needs its bounds in order, so a range of 10 to 5 becomes 10 to 10. Text already
    // in the box is left as it is.
    maxValue_ = std::max(minValue, maxValue);
}

bool TSpinEdit::ParseWholeNumber(const QString& text, long long& number)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // The limit is tested after each digit, so the next multiplication cannot overflow:
        // 4294967295 passes, 4294967296 is refused.
        value = value * 10 + (c.unicode() - '0');
        if (value > 0xFFFFFFFFLL)
            return false;  // beyond any whole number the box deals in
    }
    number = negative ? -value : value;
    return true;
}

int TSpinEdit::Value() const
{
    long long number = 0;
    if (!ParseWholeNumber(text(), number))
        return minValue_;
    // A number typed out of range and not yet corrected (the focus has not
    // left the box) still gives a value within the range.
    return static_cast<int>(std::clamp<long long>(number, minValue_, maxValue_));
}

void TSpinEdit::SetValue(int value)
{
    lineEdit()->setText(QString::number(std::clamp(value, minValue_, maxValue_)));
}

void TSpinEdit::SetText(const QString& text)
{
    lineEdit()->setText(text);
}

void TSpinEdit::stepBy(int steps)
{
    // Worked out in long long because the product or the sum could overflow an int. Ten steps of 1
    // from 65534 give 65544, which is clamped to 65535.
    const long long next = static_cast<long long>(Value()) + static_cast<long long>(steps) * Increment;
    SetValue(static_cast<int>(std::clamp<long long>(next, minValue_, maxValue_)));
    selectAll();
}

QValidator::State TSpinEdit::validate(QString& input, int&) const
{
    // Every edit passes here, typed, pasted or committed by an input method:
    // a port is digits and nothing else.
    for (QChar c : input) {
        if (!IsAcceptedCharacter(c))
            return QValidator::Invalid;
    }
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const
{
    // Text that is not a number counts as the minimum, so an empty box in the default range can
    // step up but not down.
    StepEnabled enabled = StepNone;
    if (Value() < maxValue_)
        enabled |= StepUpEnabled;
    if (Value() > minValue_)
        enabled |= StepDownEnabled;
    return enabled;
}

bool TSpinEdit::IsAcceptedCharacter(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

void TSpinEdit::keyPressEvent(QKeyEvent* event)
{
    // Accepting the event keeps Enter from going on to a parent widget, such as a dialog with a
    // default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QApplication::beep();
        event->accept();
        return;
    }
    const QString text = event->text();
    // Key combinations such as Ctrl+V go on to the base class; what they put into the box is still
    // judged by validate.
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!command && !text.isEmpty()) {
        for (QChar c : text) {
            if (c.unicode() >= 0x20 && c.unicode() != 0x7F && !IsAcceptedCharacter(c)) {
                QApplication::beep();
                event->accept();
                return;
            }
        }
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void TSpinEdit::focusOutEvent(QFocusEvent* event)
{
    long long number = 0;
    // Only text that parses is corrected: in the default range 70000 becomes 65535 and 0 becomes
    // 1, while an empty box stays empty.
    if (ParseWholeNumber(text(), number) && (number < minValue_ || number > maxValue_))
        SetValue(static_cast<int>(std::clamp<long long>(number, minValue_, maxValue_)));
    QAbstractSpinBox::focusOutEvent(event);
}
