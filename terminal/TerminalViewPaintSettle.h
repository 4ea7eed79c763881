#pragma once

#include <QRegion>

class QWidget;

// Takes the X server's waits off the road of a line to the pane.
//
// Qt's X11 backing store shares its image with the X server (MIT-SHM) and,
// asking for no completion event, makes a round trip to the server before it
// paints over anything it has handed over since its last round trip, lest the
// server still be reading it. Before a blit it also hands over, to the
// server's copy, what was painted since the last blit. A pane that moves its
// lines up by a blit and paints its newest line paints where both were handed
// over a frame before: every line that arrives in a quiet pane waited for the
// X server (on a busy machine, for the X server to get a core) between its
// arrival and its paint.
//
// Settle does that work while the window is quiet instead, after a paint: it
// hands what the pane painted to the server's copy (a blit of nothing, which
// moves nothing), then has Qt make its round trip by painting nothing over
// one pixel outside the pane that it has just handed over too. The next frame
// finds nothing handed over and nothing unsent, and paints at once. Without
// shared memory (QT_XCB_NO_MITSHM, a remote display) and on other platforms
// it does nothing that costs more than a few requests, or nothing at all.
class TPaintSettle {
public:
    explicit TPaintSettle(QWidget& viewport);

    // A paint of the viewport, in its own coordinates.
    void Painted(const QRegion& region);
    // Call only between paints, with the window painted at least once.
    void Settle();

private:
    QWidget& viewport_;
    QRegion painted_;  // in the top-level window's coordinates, since the last Settle
};
