#include "os/detached_writer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace
{

enum : std::uint32_t { OpAppend = 1, OpTruncate = 2 };

struct Header {
    std::uint32_t op;
    std::uint32_t index;
    std::uint64_t value; // append: the byte count; truncate: the size
};

// Whole reads and writes on a descriptor, across interruptions; false at
// end of file or on an error. Safe after fork.
bool readFull(int fd, void *to, std::size_t size)
{
    auto *p = static_cast<char *>(to);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n > 0) {
            p += n;
            size -= std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

int writeFull(int fd, const void *from, std::size_t size)
{
    const auto *p = static_cast<const char *>(from);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n > 0) {
            p += n;
            size -= std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 ? errno : EIO;
        }
    }
    return 0;
}

bool sendFull(int fd, const void *from, std::size_t size)
{
    const auto *p = static_cast<const char *>(from);
    while (size > 0) {
        // Not a signal when the child is gone: an error to report.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// The child: only calls that are safe in a child of a threaded process.
[[noreturn]] void childMain(int sock, const int *fds, int count, char *buffer)
{
    // The program's terminal or session going away must not stop it half
    // way; the socket closing ends it. A session of its own: a signal to
    // the program's whole process group (Ctrl+C in its terminal, a
    // SIGKILL to the group as a service manager sends it) does not reach
    // it, so it finishes the record it is writing.
    ::setsid();
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    for (;;) {
        Header h;
        if (!readFull(sock, &h, sizeof h))
            break;
        int err = 0;
        if (h.index >= std::uint32_t(count)) {
            err = EBADF;
        } else if (h.op == OpAppend) {
            if (h.value > DetachedWriter::kMaxAppend)
                break; // never sent; the stream is lost
            // Taken whole first: a request cut short by the program's
            // death is dropped, not half written.
            if (!readFull(sock, buffer, std::size_t(h.value)))
                break;
            const int fd = fds[h.index];
            const off_t end = ::lseek(fd, 0, SEEK_END);
            err = writeFull(fd, buffer, std::size_t(h.value));
            if (err != 0 && end >= 0)
                (void)::ftruncate(fd, end);
        } else if (h.op == OpTruncate) {
            err = ::ftruncate(fds[h.index], off_t(h.value)) == 0 ? 0 : errno;
        } else {
            err = EINVAL;
        }
        if (!sendFull(sock, &err, sizeof err))
            break;
    }
    int result = 0;
    for (int i = 0; i < count; ++i) {
        if (::fsync(fds[i]) != 0 && result == 0)
            result = errno;
        if (::close(fds[i]) != 0 && result == 0)
            result = errno;
    }
    ::_exit(result & 0xff);
}

} // namespace

DetachedWriter::DetachedWriter(const std::vector<int> &fds)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    // Made before the fork: the child allocates nothing.
    auto *buffer = new char[kMaxAppend];
    std::vector<int> keep(fds);
    keep.push_back(pair[1]);
    std::sort(keep.begin(), keep.end());
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        delete[] buffer;
        ::close(pair[0]);
        ::close(pair[1]);
        throw std::system_error(err, std::generic_category(), "fork");
    }
    if (pid == 0) {
        // Nothing of the program's stays open in the child (a serial port
        // held here would stay locked after the program let it go), only
        // the standard streams, the files and its socket.
        int from = 3;
        for (const int fd : keep) {
            if (fd > from)
                ::close_range(unsigned(from), unsigned(fd - 1), 0);
            from = std::max(from, fd + 1);
        }
        ::close_range(unsigned(from), ~0u, 0);
        // The socket was made close-on-exec for the program's other
        // children; here nothing is executed.
        childMain(pair[1], fds.data(), int(fds.size()), buffer);
    }
    delete[] buffer;
    ::close(pair[1]);
    socket_ = pair[0];
    pid_ = pid;
}

DetachedWriter::~DetachedWriter()
{
    finish();
}

int DetachedWriter::request(std::uint32_t op, std::uint32_t index, std::uint64_t value,
                            const void *bytes, std::size_t size)
{
    if (finished_)
        return EPIPE;
    if (op == OpAppend && size > kMaxAppend)
        return EMSGSIZE;
    const Header h{op, index, value};
    int err = EPIPE;
    if (!sendFull(socket_, &h, sizeof h) || (size > 0 && !sendFull(socket_, bytes, size)) ||
        !readFull(socket_, &err, sizeof err)) {
        return EPIPE;
    }
    return err;
}

int DetachedWriter::append(int index, const void *bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    return request(OpAppend, std::uint32_t(index), size, bytes, size);
}

int DetachedWriter::truncate(int index, std::int64_t size)
{
    return request(OpTruncate, std::uint32_t(index), std::uint64_t(size), nullptr, 0);
}

int DetachedWriter::finish()
{
    if (finished_)
        return finishResult_;
    finished_ = true;
    ::close(socket_);
    socket_ = -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    finishResult_ = WIFEXITED(status) ? WEXITSTATUS(status) : EIO;
    return finishResult_;
}
