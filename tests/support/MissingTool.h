#pragma once

// Tests that drive a real peer (telnetd, socat, openssl, TinyMUX, ...) need
// it installed. scripts/deps installs every one, so a missing tool fails the
// test on CI (CI set) and only skips it on a machine set up by hand.

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

namespace testing_support {

inline bool Installed(const char* path) { return ::access(path, X_OK) == 0; }

}  // namespace testing_support

// Ends the test: a failure on CI, a skip elsewhere. tool names what is missing.
#define VORN_FAIL_OR_SKIP_WITHOUT(tool)                            \
    do {                                                           \
        if (std::getenv("CI") != nullptr)                          \
            FAIL() << (tool) << " is missing on CI";               \
        GTEST_SKIP() << (tool) << " is not installed";             \
    } while (false)
