#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QAccessibleEvent;

// The one way the terminal's views (and the window's announcements) tell
// assistive technology of a change, owned by the live pane and shared by the
// history made on it: each window has its own.
//
// Qt passes an event on only while assistive technology listens, which on
// Qt's offscreen platform it never does; so an observer, once set, sees every
// event told here (tests watch a window through it), and the views work out
// what changed while either listens.
class TAccessibleGate {
public:
    using TObserver = std::function<void(QAccessibleEvent* event)>;

    TAccessibleGate();
    ~TAccessibleGate();
    TAccessibleGate(const TAccessibleGate&) = delete;
    TAccessibleGate& operator=(const TAccessibleGate&) = delete;

    TObserver SetObserver(TObserver observer); // returns the one before
    bool IsListening() const;
    // Told now, or held while a deferral lives.
    void Tell(QAccessibleEvent& event);

    // While one lives, what is told here waits, in order, and is told when
    // the last one ends. A screen reader speaks the new text of the control
    // that has the focus only, so the window holds what a received chunk
    // changes until it has moved the focus to the view; told before, the
    // text would be dropped as the change of a control in the background.
    class TDeferral {
    public:
        explicit TDeferral(TAccessibleGate& gate);
        ~TDeferral();
        TDeferral(const TDeferral&) = delete;
        TDeferral& operator=(const TDeferral&) = delete;
        // The text inserted while this deferral lives, in order.
        QString Inserted() const;

    private:
        TAccessibleGate& gate_;
        std::size_t first_; // the first event held since this one began
    };

private:
    void TellNow(QAccessibleEvent& event);

    TObserver observer_;
    std::vector<std::unique_ptr<QAccessibleEvent>> held_;
    int deferrals_ = 0;
};
