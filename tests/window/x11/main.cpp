// The tests that click and type as a person does: the program's own
// application object on Qt's X11 platform, on a private Xvfb display, driven
// by xdotool. Without Xvfb the application runs offscreen and every test
// fails on CI, or skips elsewhere.

#include <gtest/gtest.h>

#include "tests/window/PrivateFolders.h"
#include "tests/window/x11/XServer.h"
#include "window/Application.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const TPrivateFolders folders;
    // Listing the tests needs no display.
    const bool listing = ::testing::GTEST_FLAG(list_tests);
    const testing_support::TXServer server(!listing);
    if (server.Display().empty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("DISPLAY", QByteArray::fromStdString(server.Display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        // No session bus: these tests need none, and libdbus would otherwise
        // try to start one for the new display.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }
    TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
