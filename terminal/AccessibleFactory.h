#pragma once

#include <QAccessible>
#include <QObject>
#include <QString>

// A factory for QAccessible::installFactory that gives objects of class
// Object the interface Interface (constructed from the object). Qt asks the
// factories once for each class name from the object's own up through its
// bases; answering only for Object's own name lets a subclass keep the
// interface of its base unless it has one of its own.
template <class Object, class Interface>
QAccessibleInterface* AccessibleFactory(const QString& className, QObject* object)
{
    auto* typed = qobject_cast<Object*>(object);
    if (typed && className == QLatin1String(Object::staticMetaObject.className()))
        return new Interface(typed);
    return nullptr;
}
