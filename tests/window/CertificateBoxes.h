#pragma once

// Answers the window's certificate boxes (the question and the key-changed
// warning) while it lives, by clicking the named button, and notes what each
// box said and whether Cancel was its default.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <utility>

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
            Texts.append(box->text());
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
    QStringList Texts;
    QStringList Buttons;  // each box's button texts joined by "|"
    QList<bool> CancelIsDefault;

private:
    QString answer_;
    QTimer timer_;
};
