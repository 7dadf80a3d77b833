/*
 * Creates files through one shared step: open a new name with O_EXCL, write all the bytes, sync if
 * asked, close, and remove the file if any of that fails. Replacing takes that step under a
 * temporary name and then renames, while the exclusive create takes it under the final name. Both
 * check the folder first and return an empty text on success.
 */
#include "dnc/file_replace.h"

#include "os/durable_write.h"
#include "os/error_text.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Writes, syncs and closes the new file `fd` at `path`; on failure removes
// it. 0 or the errno.
int finishNewFile(int fd, const QByteArray &path, const QByteArray &bytes,
                  Durability durability = Durability::Synced)
{
    int err = writeAllBytes(fd, bytes);
    if (err == 0 && durability == Durability::Synced && ::fsync(fd) != 0)
        err = errno;
    // Runs after a failed write too, or the descriptor would leak. Its errno counts just when
    // nothing failed before, so the first cause is the one returned.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        ::unlink(path.constData());
    return err;
}

} // namespace

QString folderWriteObstacle(const QString &folder)
{
    const QByteArray dir = QFile::encodeName(folder);
    struct stat st {
    };
    if (::stat(dir.constData(), &st) != 0)
        return QStringLiteral("%1: %2").arg(folder, systemErrorText(errno));
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    // Mode 0555 has none of these bits and is refused here; 0755 passes, and access() then decides
    // for the user the server runs as.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return QStringLiteral("the folder %1 is read-only").arg(folder);
    if (::access(dir.constData(), W_OK) != 0)
        return QStringLiteral("%1: %2").arg(folder, systemErrorText(errno));
    return {};
}

QString writeTemporaryFile(const QString &folder, const QByteArray &bytes, QString &error,
                           Durability durability)
{
    error = folderWriteObstacle(folder);
    if (!error.isEmpty())
        return {};
    // Shared by all calls in the process and atomic, so two threads cannot draw the same number.
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString path = QStringLiteral("%1/.kescomm-%2-%3.tmp")
                           .arg(folder)
                           .arg(::getpid())
                           .arg(serial.fetch_add(1));
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // The name may be left from an earlier process with the same pid; the next attempt draws a
        // new number.
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            error = QStringLiteral("cannot write in %1: %2").arg(folder, systemErrorText(errno));
            return {};
        }
        if (const int err = finishNewFile(fd, name, bytes, durability); err != 0) {
            error = QStringLiteral("cannot write in %1: %2").arg(folder, systemErrorText(err));
            return {};
        }
        return path;
    }
    error = QStringLiteral("cannot write in %1: %2").arg(folder, systemErrorText(EEXIST));
    return {};
}

QString replaceFileAtomically(const QString &target, const QByteArray &bytes, Durability durability)
{
    // The temporary file goes in the target's own folder because rename() works within one file
    // system.
    const QString folder = QFileInfo(target).absolutePath();
    QString error;
    const QString temp = writeTemporaryFile(folder, bytes, error, durability);
    if (temp.isEmpty())
        return error;
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0) {
        // Saved before unlink(), which may overwrite errno.
        const int err = errno;
        ::unlink(QFile::encodeName(temp).constData());
        return QStringLiteral("cannot replace %1: %2").arg(target, systemErrorText(err));
    }
    // The rename is an entry in the folder, so it needs a sync apart from that of the file's
    // bytes.
    if (durability == Durability::Synced)
        syncFolder(folder);
    return {};
}

QString createFileExclusively(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    QString obstacle = folderWriteObstacle(folder);
    if (!obstacle.isEmpty())
        return obstacle;
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the test and the creation one step. There is no retry here: a name already
    // taken is the caller's answer.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return QStringLiteral("cannot write %1: %2").arg(path, systemErrorText(errno));
    if (const int err = finishNewFile(fd, name, bytes); err != 0)
        return QStringLiteral("cannot write %1: %2").arg(path, systemErrorText(err));
    syncFolder(folder);
    return {};
}
