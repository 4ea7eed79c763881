#pragma once

#include <QObject>
#include <QTimer>

#include <cstddef>
#include <deque>
#include <functional>

// What reaches the window while a session's scripts are still loading (the
// received chunks, the session's end, what the player sends), held in the
// order it came and handled in that order once the rules are decided: a gag
// or a trigger on the login banner still works, and the first command still
// meets the aliases. The receive thread is never kept waiting: a held chunk
// is only copied.
//
// Once the load is decided, what waits is handled a slice at a time from the
// event loop, so that the window paints and takes keys between slices; a
// chunk arriving meanwhile queues behind and handles two, so that a flood
// cannot outrun the backlog.
class TSessionHold : public QObject {
public:
    using TStep = std::function<void()>;

    // loading: whether the session's rules are still undecided. release: how
    // a held step is run later (the window guards it as a handler); a step
    // run at once is called as it is, its exception its caller's.
    TSessionHold(std::function<bool()> loading, std::function<void(const TStep&)> release,
                 QObject* parent = nullptr);

    // Whether a step handed in now would wait.
    bool Holds() const { return !steps_.empty() || loading_(); }
    // Runs step now, or holds it behind what already waits; bytes is the
    // size of the text it carries.
    void Handle(TStep step, std::size_t bytes = 0);
    // The load is decided: what waits starts to be handled.
    void Resume();
    // Handles everything that waits, now (the session is closing).
    void ReleaseAll();

    // Steps waiting, and the bytes of text they carry.
    std::size_t Waiting() const { return steps_.size(); }
    std::size_t WaitingBytes() const { return bytes_; }

private:
    // Runs the oldest steps, at most count of them.
    void Release(std::size_t count);
    void ReleaseSlice();

    std::function<bool()> loading_;
    struct THeldStep {
        TStep Step;
        std::size_t Bytes = 0;
    };

    std::function<void(const TStep&)> release_;
    std::deque<THeldStep> steps_;
    std::size_t bytes_ = 0;
    QTimer slices_;
};
