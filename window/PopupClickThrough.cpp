#include "window/PopupClickThrough.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace {

// The control that a press at global reaches, or nullptr: a popup, or a
// window a modal dialog blocks, takes no click from here.
QWidget* ControlAt(QPoint global)
{
    QWidget* target = QApplication::widgetAt(global);
    if (!target || target->window()->windowType() == Qt::Popup)
        return nullptr;
    const QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != target->window() && !modal->isAncestorOf(target))
        return nullptr;
    return target;
}

// The focus a click gives: to the first control from target up to its window
// that takes the focus on a click.
void FocusAsClicked(QWidget& target)
{
    for (QWidget* w = &target; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
            w->setFocus(Qt::MouseFocusReason);
            return;
        }
    }
}

void SendTo(QWidget& target, const QMouseEvent& event)
{
    const QPointF global = event.globalPosition();
    QMouseEvent moved(event.type(), target.mapFromGlobal(global), target.window()->mapFromGlobal(global), global,
                      event.button(), event.buttons(), event.modifiers(), event.pointingDevice());
    QCoreApplication::sendEvent(&target, &moved);
}

}  // namespace

void TPopupClickThrough::Install(QWidget& popup)
{
    popup.installEventFilter(new TPopupClickThrough(popup));
}

TPopupClickThrough::TPopupClickThrough(QWidget& popup)
    : QObject(&popup)
    , popup_(popup)
{
}

bool TPopupClickThrough::eventFilter(QObject* watched, QEvent* event)
{
    if (pressed_ && ReleaseAfter(watched, event))
        return true;
    if (watched != &popup_)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return PressOutside(*static_cast<QMouseEvent*>(event));
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return KeyAfter(*static_cast<QKeyEvent*>(event));
    default:
        return false;
    }
}

bool TPopupClickThrough::PressOutside(const QMouseEvent& press)
{
    const QPoint global = press.globalPosition().toPoint();
    if (!popup_.isVisible() || popup_.rect().contains(popup_.mapFromGlobal(global)))
        return false;
    QWidget* target = ControlAt(global);
    popup_.hide();
    if (!target)
        return true;
    QPointer<QWidget> guard = target;
    FocusAsClicked(*target);
    if (!guard)
        return true;
    SendTo(*guard, press);
    if (guard) {
        pressed_ = guard;
        button_ = press.button();
        qApp->installEventFilter(this);
    }
    return true;
}

bool TPopupClickThrough::KeyAfter(QKeyEvent& key)
{
    QWidget* focus = QApplication::focusWidget();
    if (popup_.isVisible() || !focus || focus == &popup_)
        return false;
    QCoreApplication::sendEvent(focus, &key);
    return true;
}

// Watching the whole application: the release of the press handed on, sent
// by the X server to the closed popup's window or to ours, which would drop
// it, goes to the control that had the press.
bool TPopupClickThrough::ReleaseAfter(QObject*, QEvent* event)
{
    if (!event->spontaneous())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        StopFollowing();
        return false;
    case QEvent::MouseButtonRelease: {
        const auto& release = *static_cast<QMouseEvent*>(event);
        if (release.button() != button_)
            return false;
        QPointer<QWidget> target = pressed_;
        StopFollowing();
        if (target)
            SendTo(*target, release);
        return true;
    }
    default:
        return false;
    }
}

void TPopupClickThrough::StopFollowing()
{
    pressed_ = nullptr;
    button_ = Qt::NoButton;
    qApp->removeEventFilter(this);
}
