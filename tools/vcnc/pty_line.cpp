#include "pty_line.h"

#include "format.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

PtyLine::~PtyLine()
{
    removeLink();
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

void PtyLine::open()
{
    int m = -1;
    int s = -1;
    if (::openpty(&m, &s, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal: " + errnoText(errno));
    master_ = m;
    slave_ = s;
    char name[PATH_MAX];
    if (::ptsname_r(master_, name, sizeof name) != 0)
        throw std::runtime_error("cannot name the pseudo-terminal: " + errnoText(errno));
    devicePath_ = name;

    // A fresh pty is in cooked mode with echo: until the user's program sets
    // its own line parameters, everything we sent would come straight back
    // and CR/LF would be translated. A serial line does none of that.
    termios t{};
    if (::tcgetattr(slave_, &t) != 0)
        throw std::runtime_error("cannot read the line settings: " + errnoText(errno));
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    if (::tcsetattr(slave_, TCSANOW, &t) != 0)
        throw std::runtime_error("cannot set the line to raw mode: " + errnoText(errno));

    for (int fd : {master_, slave_})
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot make the line non-blocking: " + errnoText(errno));
    int on = 1;
    if (::ioctl(master_, TIOCPKT, &on) != 0)
        throw std::runtime_error("cannot watch the line's flow state: " + errnoText(errno));
}

void PtyLine::createLink(const std::string &path)
{
    struct stat st {
    };
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        throw std::runtime_error("will not replace " + path + ": it is not a symbolic link");

    // Link under a temporary name and rename it into place, so whoever
    // watches for the path never sees it missing or pointing elsewhere.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(devicePath_.c_str(), temp.c_str()) != 0)
        throw std::runtime_error("cannot create the link " + path + ": " + errnoText(errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot create the link " + path + ": " + errnoText(err));
    }
    link_ = path;
}

void PtyLine::removeLink()
{
    if (link_.empty())
        return;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
    // Another machine may have taken the name over since; its link stays.
    if (n >= 0 && std::string(target, static_cast<size_t>(n)) == devicePath_)
        ::unlink(link_.c_str());
    link_.clear();
}

void PtyLine::deliver()
{
    // What we write reaches the other side's line discipline from a kernel
    // worker, which under load runs milliseconds later. A serial line
    // delivers a character within its own time, and our line runs far faster
    // than a wire: an XOFF that lay in a queue for 5 ms would let the sender
    // run on for kilobytes. Polling the other end for input with nothing
    // waiting makes the kernel finish that hand-over at once (n_tty's poll
    // flushes its pending buffer work); it consumes nothing and changes no
    // state.
    pollfd p{slave_, POLLIN, 0};
    ::poll(&p, 1, 0);
}
