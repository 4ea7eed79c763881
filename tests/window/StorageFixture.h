#pragma once

// A test of what the client keeps between runs, on any fixture (the plain
// one, or the window's): per-user folders of the test's own, made before
// whatever the base sets up, and storage notices of the test's own whose
// messages the player would be shown are recorded instead (Record: a
// window's own notices too).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include "tests/window/PrivateFolders.h"
#include "window/Storage.h"
#include "window/StorageNotices.h"

template <class Base>
class TWithStorage : public Base {
protected:
    void SetUp() override
    {
        Record(notices);
        Base::SetUp();
    }
    void TearDown() override
    {
        // Lets the notices queued for after a handler through.
        QCoreApplication::processEvents();
        Base::TearDown();
        QCoreApplication::processEvents();
    }
    void Record(TStorageNotices& each)
    {
        each.OnShow = [this](const QString& text) { told.append(text); };
    }

    TPrivateFolders folders;
    TStorageNotices notices;
    QStringList told;
};

using TStorageFixture = TWithStorage<::testing::Test>;
