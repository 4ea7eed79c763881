#include "terminal/TerminalViewPaintSettle.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace {

// Only Qt's X11 backing store shares its image with the server, and only
// while nobody turned that off.
bool SharesImageWithServer()
{
    static const bool shares = QGuiApplication::platformName() == QLatin1String("xcb") &&
                               !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    return shares;
}

}  // namespace

TPaintSettle::TPaintSettle(QWidget& viewport)
    : viewport_(viewport)
{
}

void TPaintSettle::Painted(const QRegion& region)
{
    if (SharesImageWithServer())
        painted_ += region.translated(viewport_.mapTo(viewport_.window(), QPoint()));
}

void TPaintSettle::Settle()
{
    const QRegion painted = std::exchange(painted_, QRegion());
    QWidget* window = viewport_.window();
    QBackingStore* store = window->backingStore();
    // Only a window on the screen has an image to settle (a pane rendered
    // into a picture paints too).
    if (painted.isEmpty() || !store || !viewport_.isVisible() || !window->windowHandle() ||
        !window->windowHandle()->isExposed())
        return;
    // The pixel painted over: the window's first, outside the pane (never
    // blitted, so the image holds what it shows), in an opaque window (Qt
    // clears what it paints over in a translucent one).
    const QRect pixel(0, 0, 1, 1);
    const QRect pane(viewport_.mapTo(window, QPoint()), viewport_.size());
    if (pane.intersects(pixel) || window->testAttribute(Qt::WA_TranslucentBackground) ||
        window->windowHandle()->format().hasAlpha())
        return;
    // Painting nothing marks the pixel as painted, so that the blit hands it
    // over with what the pane painted; painting nothing again makes Qt wait
    // for the server, and leaves only that pixel to hand over next time.
    store->beginPaint(pixel);
    store->endPaint();
    store->scroll(painted.intersected(pane) + pixel, 0, 0);
    store->beginPaint(pixel);
    store->endPaint();
}
