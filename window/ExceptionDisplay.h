#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <string>

#include "platform/Exception.h"

// How an exception that escapes a window handler reaches the player: a modal
// box with the message, captioned with the application's name, a stop icon
// and one OK button. Afterwards the window carries on in whatever state the
// handler left it. The window has one for its handlers, the application one
// for what still escapes to its event loop.
class TExceptionDisplay {
public:
    // The text shown for a message: a full stop is added when the message is
    // not empty and its last character sorts after "." ("server not
    // responding" gains one, "Connection Closed Gracefully." and a message
    // ending in a blank or a line break do not).
    static QString DisplayText(const QString& message);
    static QString DisplayText(const std::string& message);

    // Shows the message in the modal box (or hands the display text to
    // OnShow when that is set). Never throws.
    void Show(const std::string& message) const;

    // Runs handler; an exception it throws is shown and not passed on.
    // Returns false when something was shown.
    template <typename Handler>
    bool Guard(Handler&& handler) const noexcept
    {
        try {
            handler();
            return true;
        } catch (...) {
            ShowCurrentException();
            return false;
        }
    }

    // Inside a catch block: shows the exception being handled.
    void ShowCurrentException() const noexcept;

    // When set, called with the display text instead of showing the box
    // (tests record what the player would have seen).
    std::function<void(const QString& text)> OnShow;
};
