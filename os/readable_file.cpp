#include "os/readable_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

QString systemReason(int error)
{
    return qt_error_string(error);
}

// Empty for a regular file, else what the name is instead.
QString notAFile(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return QStringLiteral("is a folder, not a file");
    if (S_ISFIFO(mode))
        return QStringLiteral("is a named pipe (FIFO), not a file");
    if (S_ISSOCK(mode))
        return QStringLiteral("is a socket, not a file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("is a device, not a file");
    return QStringLiteral("is not a regular file");
}

} // namespace

ReadableFile::ReadableFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {
    };
    if (::stat(name.constData(), &st) != 0) {
        reason_ = systemReason(errno);
        return;
    }
    reason_ = notAFile(st.st_mode);
    if (!reason_.isEmpty())
        return;
    // O_NONBLOCK: should the name have become a FIFO since the stat, the
    // open returns at once instead of waiting for a writer.
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        reason_ = systemReason(errno);
        return;
    }
    if (::fstat(fd, &st) != 0) {
        reason_ = systemReason(errno);
        ::close(fd);
        return;
    }
    reason_ = notAFile(st.st_mode);
    if (!reason_.isEmpty()) {
        ::close(fd);
        return;
    }
    // A regular file never blocks anyway; plain reads from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    size_ = st.st_size;
}

ReadableFile::~ReadableFile()
{
    close();
}

ReadableFile::ReadableFile(ReadableFile &&other) noexcept
    : fd_(other.fd_), size_(other.size_), reason_(std::move(other.reason_))
{
    other.fd_ = -1;
}

ReadableFile &ReadableFile::operator=(ReadableFile &&other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        size_ = other.size_;
        reason_ = std::move(other.reason_);
        other.fd_ = -1;
    }
    return *this;
}

int ReadableFile::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void ReadableFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}
