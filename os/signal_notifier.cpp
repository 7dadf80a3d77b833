/*
 * Each caught signal travels as one byte through a non-blocking pipe: the handler writes its
 * number, and the event loop's socket notifier calls the drain, which emits it. The pipe ends are
 * globals because a handler is given no object. The pipe exists before any handler is installed,
 * and handlers are put back before it closes.
 */
#include "os/signal_notifier.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace
{

// The pipe's write end, read by the handler; -1 while no notifier lives.
volatile sig_atomic_t writeEnd = -1;
int readEnd = -1;

extern "C" void onSignal(int number)
{
    // The write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const int fd = writeEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe drops the byte: the program is ending already.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

struct SignalNotifier::Saved {
    std::vector<std::pair<int, struct sigaction>> actions;
};

std::vector<int> SignalNotifier::endSignals()
{
    return {SIGTERM, SIGINT, SIGHUP};
}

SignalNotifier::SignalNotifier(const std::vector<int> &numbers, QObject *parent)
    : QObject(parent), saved_(new Saved)
{
    int fds[2];
    // Without a pipe no signal is caught, so the previous handling stays in force and the
    // destructor has nothing to undo.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd = fds[0];
    writeEnd = fds[1];
    notifier_ = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalNotifier::drain);
    for (int number : numbers) {
        struct sigaction action {
        };
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // Interrupted system calls carry on: the loop handles the signal.
        action.sa_flags = SA_RESTART;
        struct sigaction previous {
        };
        if (::sigaction(number, &action, &previous) == 0)
            saved_->actions.emplace_back(number, previous);
    }
}

SignalNotifier::~SignalNotifier()
{
    for (const auto &[number, previous] : saved_->actions)
        ::sigaction(number, &previous, nullptr);
    delete saved_;
    if (readEnd >= 0) {
        const int fd = writeEnd;
        // Cleared before the close, so a late handler cannot write to a closed or reused
        // descriptor.
        writeEnd = -1;
        ::close(fd);
        ::close(readEnd);
        readEnd = -1;
    }
}

void SignalNotifier::drain()
{
    unsigned char bytes[16];
    for (;;) {
        // With 20 bytes queued this reads 16, then 4, then fails on the empty pipe, which ends the
        // loop.
        const ssize_t n = ::read(readEnd, bytes, sizeof bytes);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            emit received(bytes[i]);
    }
}
