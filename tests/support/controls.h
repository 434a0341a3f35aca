#pragma once
// A window's controls found by their object names, as the tests and the
// window benchmarks reach them.

#include <QObject>

#include <stdexcept>
#include <string>

// The window's child of this type and object name. A missing one throws, which
// fails the test with its name rather than crashing on a null pointer.
template <class T = QObject> T* Control(const QObject& window, const char* name)
{
    T* found = window.findChild<T*>(QLatin1String(name));
    if (!found)
        throw std::logic_error(std::string("no control named ") + name + " of type " + T::staticMetaObject.className());
    return found;
}
