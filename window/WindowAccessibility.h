#pragma once

#include <QObject>
#include <QString>

#include <deque>

class TfrmTelnetDemo;

// What assistive technology meets of the window beyond each control's own
// interface. Made once by the window's constructor, once its controls exist;
// a child of the window.
//
// - Every control has a name and a description (a screen reader says them
//   when the control takes the focus), and the window is a frame. The labels
//   and buttons are named by their captions, the terminal pane names itself
//   "Output", and the status bar is named by the text it shows and tells
//   whenever that changes (Qt does those).
// - The one-line boxes have interfaces of their own (TEditAccessible).
// - Announce says a text once: a notification appears in the status bar and
//   is gone (nothing is shown). Screen readers speak such a notification as
//   it appears, its text without a role.
// - The pane says what it is when the player moves the focus to it (Orca
//   speaks of a terminal only the line at its caret, nothing of an empty one).
class TWindowAccessibility : public QObject {
    Q_OBJECT

public:
    explicit TWindowAccessibility(TfrmTelnetDemo& form);
    ~TWindowAccessibility() override;

    void Announce(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void NameControls();

    TfrmTelnetDemo& form_;
    // The newest announcements: each is an object of its own, so that one
    // still to be read is not changed by the next.
    std::deque<QObject*> announcements_;
};
