#pragma once
// A fresh temporary folder that is the process's current directory for the
// life of the object, so a window test's settings file is its own.
#include <QString>
#include <QTemporaryDir>

namespace testsupport
{

class ScopedTempDir
{
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir &) = delete;
    ScopedTempDir &operator=(const ScopedTempDir &) = delete;

    QString path() const { return dir_.path(); }
    QString filePath(const QString &name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Reads or writes a whole file as bytes; tests compare settings and
// programs byte for byte.
QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);

} // namespace testsupport
