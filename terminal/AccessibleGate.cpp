/*
 * Passes accessibility events to the observer and to Qt, at once or after a delay. While a
 * TDeferral lives, Tell stores copies in held_; the last deferral to end takes that list and sends
 * it through TellNow in order. Deferrals nest by a shared count, and each remembers where in the
 * list it began.
 */
#include "terminal/AccessibleGate.h"

#include <QAccessible>

#include <utility>

namespace {

// A copy of one of the events the views tell; null for another kind.
std::unique_ptr<QAccessibleEvent> Copy(const QAccessibleEvent& event)
{
    switch (event.type()) {
    case QAccessible::TextInserted: {
        const auto& e = static_cast<const QAccessibleTextInsertEvent&>(event);
        return std::make_unique<QAccessibleTextInsertEvent>(e.object(), e.changePosition(), e.textInserted());
    }
    case QAccessible::TextRemoved: {
        const auto& e = static_cast<const QAccessibleTextRemoveEvent&>(event);
        return std::make_unique<QAccessibleTextRemoveEvent>(e.object(), e.changePosition(), e.textRemoved());
    }
    case QAccessible::TextSelectionChanged: {
        const auto& e = static_cast<const QAccessibleTextSelectionEvent&>(event);
        return std::make_unique<QAccessibleTextSelectionEvent>(e.object(), e.selectionStart(), e.selectionEnd());
    }
    case QAccessible::TextCaretMoved: {
        const auto& e = static_cast<const QAccessibleTextCursorEvent&>(event);
        return std::make_unique<QAccessibleTextCursorEvent>(e.object(), e.cursorPosition());
    }
    default:
        return nullptr;
    }
}

} // namespace

TAccessibleGate::TAccessibleGate() = default;
TAccessibleGate::~TAccessibleGate() = default;

TAccessibleGate::TObserver TAccessibleGate::SetObserver(TObserver observer)
{
    return std::exchange(observer_, std::move(observer));
}

bool TAccessibleGate::IsListening() const
{
    return observer_ != nullptr || QAccessible::isActive();
}

void TAccessibleGate::Tell(QAccessibleEvent& event)
{
    if (deferrals_ > 0) {
        // A copy is kept because the caller's event may be gone when the deferral ends. A kind
        // that Copy does not know is told at once, ahead of those held.
        if (std::unique_ptr<QAccessibleEvent> copy = Copy(event)) {
            held_.push_back(std::move(copy));
            return;
        }
    }
    TellNow(event);
}

void TAccessibleGate::TellNow(QAccessibleEvent& event)
{
    if (observer_)
        observer_(&event);
    QAccessible::updateAccessibility(&event);
}

TAccessibleGate::TDeferral::TDeferral(TAccessibleGate& gate)
    : gate_(gate)
    , first_(gate.held_.size())
{
    ++gate_.deferrals_;
}

TAccessibleGate::TDeferral::~TDeferral()
{
    // An inner deferral leaves its events to the outer one.
    if (--gate_.deferrals_ > 0)
        return;
    // Moved out first: telling may run code that defers again.
    std::vector<std::unique_ptr<QAccessibleEvent>> events;
    events.swap(gate_.held_);
    for (const auto& event : events)
        gate_.TellNow(*event);
}

QString TAccessibleGate::TDeferral::Inserted() const
{
    QString text;
    // Removed text is not subtracted: this joins insertions only.
    for (std::size_t i = first_; i < gate_.held_.size(); ++i) {
        if (gate_.held_[i]->type() == QAccessible::TextInserted)
            text += static_cast<const QAccessibleTextInsertEvent&>(*gate_.held_[i]).textInserted();
    }
    return text;
}
