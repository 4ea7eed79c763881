#pragma once

// A test of what the client keeps between runs, on any fixture (the plain
// one, or the window's): per-user folders of the test's own, made before
// whatever the base sets up, and the storage notices the player would be
// shown, recorded instead, each file told once again from a clean slate.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include "tests/window/PrivateFolders.h"
#include "window/Storage.h"

template <class Base>
class TWithStorage : public Base {
protected:
    void SetUp() override
    {
        TStorageNotices::ForgetTold();
        TStorageNotices::OnShow = [this](const QString& text) { told.append(text); };
        Base::SetUp();
    }
    void TearDown() override
    {
        Base::TearDown();
        // Lets the notices queued for after a handler through.
        QCoreApplication::processEvents();
        TStorageNotices::OnShow = nullptr;
        TStorageNotices::ForgetTold();
    }

    TPrivateFolders folders;
    QStringList told;
};

using TStorageFixture = TWithStorage<::testing::Test>;
