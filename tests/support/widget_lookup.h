#pragma once

#include <QLatin1String>
#include <QWidget>

namespace tavaro::test {

// The descendant of `parent` with the object name `name`, or null (also when
// `parent` is null, as a window that has closed).
template <typename T>
T* named(const QWidget* parent, const char* name) {
    return parent == nullptr ? nullptr : parent->findChild<T*>(QLatin1String(name));
}

}  // namespace tavaro::test
