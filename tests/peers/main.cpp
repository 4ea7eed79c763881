// The window peer tests run inside the program's own application object, on
// Qt's offscreen platform unless another one is asked for.

#include <gtest/gtest.h>

#include "tests/window/PrivateFolders.h"
#include "window/Application.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // What the client keeps between runs goes to a folder of this run's own,
    // never the real home; tests that look at the files make their own.
    const TPrivateFolders folders;
    TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
