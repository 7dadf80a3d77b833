#pragma once
// A window's control found by its objectName: the name the accessibility
// tree and a UI script see, so a test reaches the control the way they do
// rather than through the window's members.
#include <QLatin1String>
#include <QObject>

#include <stdexcept>
#include <string>

namespace testsupport
{

// The descendant of `root` of type T named `name`. One that is not there
// ends the test with its name, rather than a null pointer followed later.
template <typename T> T *named(const QObject *root, const char *name)
{
    if (!root)
        throw std::logic_error(std::string("no window to find \"") + name + "\" in");
    T *found = root->findChild<T *>(QLatin1String(name));
    if (!found)
        throw std::logic_error(std::string("no ") + T::staticMetaObject.className() + " named \"" +
                               name + "\"");
    return found;
}

} // namespace testsupport
