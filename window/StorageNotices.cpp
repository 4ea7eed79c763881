#include "window/StorageNotices.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "vorn/Version.h"

void TStorageNotices::Tell(const QString& key, const QString& text)
{
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (!told_.insert(key).second)
            return;
        pending_.push_back(text);
        if (showScheduled_ || !QCoreApplication::instance())
            return;
        showScheduled_ = true;
    }
    QMetaObject::invokeMethod(&context_, [this] { ShowPending(); }, Qt::QueuedConnection);
}

void TStorageNotices::ShowPending()
{
    // A box runs an event loop, in which more messages may be told (received
    // text is handled there too): they wait for this loop, not a box of
    // their own on top.
    if (showing_)
        return;
    showing_ = true;
    // Where the player was before the first box; received text handled while
    // a box is up may move the focus (to the pane) meanwhile.
    const QPointer<QWidget> focus = QApplication::focusWidget();
    for (;;) {
        QString text;
        {
            const std::lock_guard<std::mutex> guard(lock_);
            if (pending_.empty()) {
                showScheduled_ = false;
                break;
            }
            text = pending_.front();
            pending_.pop_front();
        }
        if (OnShow) {
            OnShow(text);
            continue;
        }
        QMessageBox box(QMessageBox::Warning, QStringLiteral(VORN_PRODUCT_NAME), text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.setObjectName(QStringLiteral("storageNotice"));
        box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        box.exec();
        if (focus) {
            focus->activateWindow();
            focus->setFocus(Qt::OtherFocusReason);
        }
    }
    showing_ = false;
}
