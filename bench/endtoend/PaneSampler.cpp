/*
 * Grabs a rectangle of an X window over and over on a background thread and counts how often its
 * pixels change. The constructor starts the thread, which alone writes the result; Stop raises the
 * atomic flag and joins, and only then is the result read, so it needs no lock.
 */
#include "bench/endtoend/PaneSampler.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>

TPaneSampler::TPaneSampler(std::uint32_t window, TRect rect, std::chrono::milliseconds interval)
    : thread_([this, window, rect, interval] { Run(window, rect, interval); })
{
}

TPaneSampler::~TPaneSampler()
{
    Stop();
}

TPaneSampler::TResult TPaneSampler::Stop()
{
    // Seen only at the top of the loop, so the join can take the rest of one interval plus a read.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    return result_;
}

void TPaneSampler::Run(std::uint32_t window, TRect rect, std::chrono::milliseconds interval)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        result_.Error = "no X display to sample";
        return;
    }
    std::size_t last = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    // A steady cadence, as a camera has: each sample is due at its own time,
    // however long the one before took.
    while (!stop_) {
        xcb_get_image_cookie_t cookie =
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(rect.X),
                          static_cast<std::int16_t>(rect.Y), static_cast<std::uint16_t>(rect.Width),
                          static_cast<std::uint16_t>(rect.Height), ~0u);
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
            xcb_get_image_reply(connection, cookie, nullptr), &std::free);
        if (!reply) {
            result_.Error = "the window could not be read off the display";
            break;
        }
        const std::size_t hash = std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(xcb_get_image_data(reply.get())),
                             static_cast<std::size_t>(xcb_get_image_data_length(reply.get()))));
        // The first sample has nothing to compare with: pictures A, A, B, A make four samples and
        // two changes.
        if (result_.Samples > 0 && hash != last)
            ++result_.Changes;
        last = hash;
        ++result_.Samples;
        next += interval;
        // A due time already past returns at once, so at a 10 ms interval a read of 25 ms is
        // followed by samples without a pause until the schedule is caught up.
        std::this_thread::sleep_until(next);
    }
    result_.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result_.Ok = result_.Error.empty() && result_.Samples > 1;
    xcb_disconnect(connection);
}
