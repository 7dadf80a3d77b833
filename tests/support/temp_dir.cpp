/*
 * Moves the process into a new temporary folder and back, and reads and writes whole files. The
 * current directory is shared by the whole process, so nested objects must go in reverse order.
 */
#include "temp_dir.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace testsupport
{

ScopedTempDir::ScopedTempDir() : previous_(QDir::currentPath())
{
    if (!dir_.isValid() || !QDir::setCurrent(dir_.path()))
        throw std::runtime_error("cannot create a temporary working directory");
}

ScopedTempDir::~ScopedTempDir()
{
    // Runs before dir_ is destroyed, so the process has left the folder when it is removed.
    QDir::setCurrent(previous_);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives the same result as an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file " + path.toStdString());
}

} // namespace testsupport
