#pragma once

#include <QAbstractSpinBox>

// A whole-number box with spin buttons. Its text is what counts: Value() reads
// the text as a whole number, MinValue when the text is not one, and keeps it
// within MinValue..MaxValue. Typing accepts digits and control characters
// other than Enter; any other key is dropped with a beep, and an edit that
// would put anything but digits into the box (a paste, an input method) is
// refused. The arrow keys, the wheel and the buttons step by
// Increment within the range, and a number outside the range is replaced by
// the nearer bound when the focus leaves the box.
class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT

public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int MinValue() const { return minValue_; }
    int MaxValue() const { return maxValue_; }
    void SetRange(int minValue, int maxValue);
    int Increment = 1;

    int Value() const;
    void SetValue(int value);
    // The text as it stands, as if typed (text() reads it).
    void SetText(const QString& text);

    // The text read as a whole number: optional leading blanks, an optional
    // sign, decimal digits and nothing else. False when it is not one.
    static bool ParseWholeNumber(const QString& text, long long& number);

    void stepBy(int steps) override;

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    static bool IsAcceptedCharacter(QChar c);

    int minValue_ = 1;
    int maxValue_ = 65535;
};
