#pragma once

// Failures are checked by their text: the class a player's error box would
// name and its message, in one string that an assertion shows whole.

#include "platform/Exception.h"

#include <string>

namespace testing_support {

// "ClassName: message" of what f throws, or "" when it returns.
template <typename F>
std::string Thrown(F&& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "";
}

}  // namespace testing_support
