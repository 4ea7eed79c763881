#pragma once

// Answers the window's certificate boxes (the question and the key-changed
// warning) while it lives, by clicking the named button, and notes what each
// box said, how its label laid the text out, and whether Cancel was its
// default. Also reads fingerprints back out of what a player sees.

#include <QApplication>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <utility>

// A line of whole bytes: "AB:CD:EF", with or without a colon after the last.
inline bool IsLineOfWholeBytes(const QString& line)
{
    static const QRegularExpression bytes(QStringLiteral("^([0-9A-F]{2}:)*[0-9A-F]{2}:?$"));
    return bytes.match(line).hasMatch();
}

// The fingerprints a text shows, in order: each run of lines that hold only
// hex digits and colons, joined. A line that splits a byte (a lone digit, "6F:"
// then "88" halves) does not make a whole fingerprint.
inline QStringList Fingerprints(const QStringList& lines)
{
    static const QRegularExpression hexAndColons(QStringLiteral("^[0-9A-F:]+$"));
    QStringList fingerprints;
    QString current;
    for (const QString& line : lines) {
        if (hexAndColons.match(line).hasMatch()) {
            current += line;
            continue;
        }
        if (!current.isEmpty())
            fingerprints.append(current);
        current.clear();
    }
    if (!current.isEmpty())
        fingerprints.append(current);
    return fingerprints;
}
inline QStringList Fingerprints(const QString& text)
{
    return Fingerprints(text.split(QLatin1Char('\n')));
}

// The fingerprint shown under the line that reads label, its lines joined;
// empty when there is none or one of its lines is not whole bytes.
inline QString FingerprintAfter(const QString& text, const QString& label)
{
    static const QRegularExpression hexAndColons(QStringLiteral("^[0-9A-F:]+$"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QString fingerprint;
    for (int i = static_cast<int>(lines.indexOf(label)) + 1; i > 0 && i < lines.size(); ++i) {
        if (!hexAndColons.match(lines[i]).hasMatch())
            break;
        if (!IsLineOfWholeBytes(lines[i]))
            return QString();
        fingerprint += lines[i];
    }
    return fingerprint;
}

// True when fingerprint stands on consecutive lines of whole bytes, which
// joined give it: no line break falls inside a byte.
inline bool ShowsWhole(const QStringList& lines, const QString& fingerprint)
{
    for (int first = 0; first < lines.size(); ++first) {
        QString joined;
        for (int i = first; i < lines.size() && IsLineOfWholeBytes(lines[i]) && joined.size() < fingerprint.size(); ++i)
            joined += lines[i];
        if (joined == fingerprint)
            return true;
    }
    return false;
}

// text as a label with format and font lays it out at width pixels: what
// each line on the screen holds, in order.
inline QStringList LaidOutLines(const QString& text, Qt::TextFormat format, const QFont& font, qreal width)
{
    QTextDocument document;
    document.setDefaultFont(font);
    if (format == Qt::RichText)
        document.setHtml(text);
    else
        document.setPlainText(text);
    document.setTextWidth(width);
    document.size();  // lays it out
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines.append(block.text().mid(line.textStart(), line.textLength()).trimmed());
        }
    }
    return lines;
}

class TCertificateBoxes {
public:
    // answer: the button's object name ("connectThisTime", "alwaysTrust",
    // "trustNewKey") or "cancel".
    explicit TCertificateBoxes(QString answer) : answer_(std::move(answer))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || (box->objectName() != QLatin1String("certificateQuestion") &&
                         box->objectName() != QLatin1String("keyChangedWarning")))
                return;
            Kinds.append(box->objectName());
            Note(*box);
            QStringList buttons;
            for (QAbstractButton* button : box->buttons())
                buttons.append(button->text());
            Buttons.append(buttons.join('|'));
            QAbstractButton* cancel = box->button(QMessageBox::Cancel);
            CancelIsDefault.append(cancel != nullptr && box->defaultButton() == cancel &&
                                   box->escapeButton() == cancel);
            QAbstractButton* answer = answer_ == QLatin1String("cancel") ? cancel
                                                                         : box->findChild<QPushButton*>(answer_);
            if (answer != nullptr)
                answer->click();
            else
                box->reject();
        });
        timer_.start(10);
    }

    void Answer(const QString& answer) { answer_ = answer; }

    QStringList Kinds;  // "certificateQuestion" or "keyChangedWarning"
    QStringList Texts;  // what each box reads, as plain text (its lines as written, unwrapped)
    QStringList Buttons;  // each box's button texts joined by "|"
    QList<bool> CancelIsDefault;
    // Each box's text as its label lays it out: at the label's own width, and
    // at one pixel (as narrow as a box can ever be).
    QList<QStringList> Lines;
    QList<QStringList> NarrowLines;

private:
    void Note(const QMessageBox& box)
    {
        const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        const Qt::TextFormat format =
            box.textFormat() == Qt::AutoText && Qt::mightBeRichText(box.text()) ? Qt::RichText : box.textFormat();
        QTextDocument document;
        if (format == Qt::RichText)
            document.setHtml(box.text());
        else
            document.setPlainText(box.text());
        Texts.append(document.toPlainText());
        const QFont font = label != nullptr ? label->font() : box.font();
        const qreal width = label != nullptr ? label->contentsRect().width() : box.width();
        Lines.append(LaidOutLines(box.text(), format, font, width));
        NarrowLines.append(LaidOutLines(box.text(), format, font, 1));
    }

    QString answer_;
    QTimer timer_;
};
