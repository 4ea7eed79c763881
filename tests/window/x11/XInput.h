#pragma once

// Real input on the X display: xdotool moves the pointer, presses buttons and
// types, as a person does. Each call waits for xdotool to end; what it sent
// waits in the X server's queue until the event loop runs.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPoint>
#include <QProcess>
#include <QStringList>
#include <QWidget>

#include "tests/support/MissingTool.h"
#include "tests/window/x11/XServer.h"

namespace testing_support {

// Ends the test unless the application runs on the X display with xdotool.
#define VORN_REQUIRE_X_INPUT()                                                           \
    do {                                                                                 \
        if (QGuiApplication::platformName() != QLatin1String("xcb"))                     \
            VORN_FAIL_OR_SKIP_WITHOUT(::testing_support::kXvfb);                         \
        if (!::testing_support::Installed(::testing_support::kXdotool))                  \
            VORN_FAIL_OR_SKIP_WITHOUT(::testing_support::kXdotool);                      \
    } while (false)

inline bool XDo(const QStringList& arguments)
{
    QProcess xdotool;
    xdotool.start(QString::fromLatin1(kXdotool), arguments);
    return xdotool.waitForFinished(20000) && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

// Moves the pointer over the middle of widget, then does what follows
// ("click 1", "mousedown 1"): one xdotool, so the X server takes them in order.
inline bool PointerOn(const QWidget* widget, const QStringList& then)
{
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    return XDo(QStringList{QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())} + then);
}

inline bool TypeKeys(const QString& text)
{
    return XDo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

inline bool PressKeys(const QString& keys)
{
    return XDo({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

}  // namespace testing_support
