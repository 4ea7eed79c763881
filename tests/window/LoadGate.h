#pragma once

#include <atomic>
#include <future>

#include "window/WindowScripts.h"

// Holds every load of the scripts on its compiling thread until Open (or
// the end of the test's scope, before the scripts' owner goes).
class TLoadGate {
public:
    explicit TLoadGate(TWindowScripts& scripts)
    {
        scripts.BeforeCompile = [opened = opened_] { opened.wait(); };
    }
    ~TLoadGate() { Open(); }
    TLoadGate(const TLoadGate&) = delete;
    TLoadGate& operator=(const TLoadGate&) = delete;

    void Open()
    {
        if (!isOpen_.exchange(true))
            open_.set_value();
    }

private:
    std::promise<void> open_;
    std::shared_future<void> opened_ = open_.get_future().share();
    std::atomic<bool> isOpen_{false};
};
