#pragma once

#include <QObject>
#include <QPointer>

class QKeyEvent;
class QMouseEvent;
class QWidget;

// A click outside an open popup closes it and acts on what it clicked, as in
// a browser's address bar. On X11 a popup holds the pointer and the keyboard
// while it is open, and Qt there lets the press that closes it go no further:
// without this the player's click on another control only closes the popup,
// and the focus, with the keys typed next, stays where it was.
//
// The press goes on to the control under the pointer in our windows (not one
// a modal dialog blocks), with the focus any click gives; its release
// follows it there, wherever the X server sends it. Keys that the X server
// still sends to the closed popup go to the control that has the focus now.
class TPopupClickThrough : public QObject {
    Q_OBJECT

public:
    // Watches popup for as long as it lives. Installed after the popup's own
    // filters (a completer's, which swallows the press and hands every key to
    // its line edit), so that it sees each event first.
    static void Install(QWidget& popup);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TPopupClickThrough(QWidget& popup);

    bool PressOutside(const QMouseEvent& press);
    bool KeyAfter(QKeyEvent& key);
    bool ReleaseAfter(QObject* watched, QEvent* event);
    void StopFollowing();

    QWidget& popup_;
    // The control a press went on to, until its release reaches it; while
    // set, this watches the whole application for that release.
    QPointer<QWidget> pressed_;
    Qt::MouseButton button_ = Qt::NoButton;
};
