#pragma once

// What the window announces to assistive technology (the notifications a
// screen reader speaks as they appear), recorded while the object lives.

#include <QAccessible>
#include <QStringList>

#include "terminal/AccessibleGate.h"

// The announcements a screen reader is told, by their text, and every text
// any view told it was inserted.
class Announcements {
public:
    explicit Announcements(TAccessibleGate& gate)
        : gate_(gate)
    {
        previous_ = gate_.SetObserver(&Record);
        Texts().clear();
        Inserted().clear();
    }
    ~Announcements() { gate_.SetObserver(previous_); }
    static QStringList& Texts()
    {
        static QStringList texts;
        return texts;
    }
    static QString& Inserted()
    {
        static QString inserted;
        return inserted;
    }

private:
    static void Record(QAccessibleEvent* event)
    {
        if (event->type() == QAccessible::TextInserted)
            Inserted() += static_cast<const QAccessibleTextInsertEvent*>(event)->textInserted();
        if (event->type() != QAccessible::ObjectShow)
            return;
        QAccessibleInterface* iface = event->accessibleInterface();
        if (iface && iface->role() == QAccessible::Notification)
            Texts().append(iface->text(QAccessible::Name));
    }
    TAccessibleGate& gate_;
    TAccessibleGate::TObserver previous_;
};
