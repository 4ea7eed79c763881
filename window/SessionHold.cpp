#include "window/SessionHold.h"

#include <QElapsedTimer>

#include <utility>

namespace {

// About a frame: the window paints and takes keys between slices.
constexpr qint64 SliceMs = 8;
// Steps a chunk handles when it arrives behind a backlog: its own and one
// older, so that the backlog shrinks while the flood goes on.
constexpr std::size_t StepsPerArrival = 2;

}  // namespace

TSessionHold::TSessionHold(std::function<bool()> loading, std::function<void(const TStep&)> release,
                           QObject* parent)
    : QObject(parent)
    , loading_(std::move(loading))
    , release_(std::move(release))
{
    slices_.setSingleShot(true);
    slices_.setInterval(0);
    connect(&slices_, &QTimer::timeout, this, &TSessionHold::ReleaseSlice);
}

void TSessionHold::Handle(TStep step, std::size_t bytes)
{
    if (!Holds()) {
        step();
        return;
    }
    steps_.push_back({std::move(step), bytes});
    bytes_ += bytes;
    if (!loading_())
        Release(StepsPerArrival);
}

void TSessionHold::Resume()
{
    if (!steps_.empty() && !loading_())
        slices_.start();
}

void TSessionHold::ReleaseAll()
{
    slices_.stop();
    Release(steps_.size());
}

void TSessionHold::ReleaseSlice()
{
    QElapsedTimer slice;
    slice.start();
    while (!steps_.empty() && !loading_() && slice.elapsed() < SliceMs)
        Release(1);
    Resume();
}

void TSessionHold::Release(std::size_t count)
{
    // Taken off before it runs: a step that opens a box runs the event loop,
    // and a slice run there goes on with the next step, not this one again.
    for (; count > 0 && !steps_.empty(); --count) {
        const THeldStep held = std::move(steps_.front());
        steps_.pop_front();
        bytes_ -= held.Bytes;
        release_(held.Step);
    }
}
