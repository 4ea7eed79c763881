#pragma once

// What a screen reader is told by the window, recorded through the view's
// observer while a Told lives.

#include <QAccessible>
#include <QApplication>
#include <QStringList>
#include <QWidget>

#include <vector>

#include "terminal/AccessibleGate.h"

// What a screen reader is told, in order: the pane's text changes with
// whether the pane had the focus when each was told, and announcements (a
// notification appearing) by their text.
struct TToldEvent {
    QAccessible::Event Type;
    QString Text;
    bool PaneFocused;
};

class Told {
public:
    explicit Told(TAccessibleGate& gate)
        : gate_(gate)
    {
        previous_ = gate_.SetObserver(&Record);
    }
    ~Told() { gate_.SetObserver(previous_); }

    static std::vector<TToldEvent>& Events()
    {
        static std::vector<TToldEvent> events;
        return events;
    }
    static QStringList Announced()
    {
        QStringList texts;
        for (const TToldEvent& e : Events())
            if (e.Type == QAccessible::ObjectShow)
                texts << e.Text;
        return texts;
    }

private:
    static void Record(QAccessibleEvent* event)
    {
        const QWidget* focus = QApplication::focusWidget();
        const bool paneFocused = focus && focus->objectName() == QLatin1String("Memo1");
        switch (event->type()) {
        case QAccessible::TextInserted:
            Events().push_back({event->type(), static_cast<QAccessibleTextInsertEvent*>(event)->textInserted(),
                                paneFocused});
            break;
        case QAccessible::ObjectShow: {
            QAccessibleInterface* iface = event->accessibleInterface();
            if (iface && iface->role() == QAccessible::Notification)
                Events().push_back({event->type(), iface->text(QAccessible::Name), paneFocused});
            break;
        }
        default:
            Events().push_back({event->type(), QString(), paneFocused});
        }
    }

    TAccessibleGate& gate_;
    TAccessibleGate::TObserver previous_;
};
