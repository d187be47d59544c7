#pragma once

#include <QObject>
#include <QString>
#include <string>

// Helpers every window uses while building its controls.

// UTF-8 text of ours as a Qt string.
inline QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Gives a control its documented name, which is also how tests find it.
template <typename T>
T* named(T* object, const char* name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
}
