#pragma once
// SIGINT and SIGTERM as events of the main thread: the handler only writes
// the signal's number to a pipe, which the event loop reads, so a transfer
// ends in order (the port stopped, a partial receive kept) instead of the
// process dying mid-write. A second Ctrl+C ends the process at once, as
// users expect of a program that does not stop.
#include <QObject>

#include <functional>

class QSocketNotifier;

class SignalWatch : public QObject
{
public:
    explicit SignalWatch(QObject *parent = nullptr);
    ~SignalWatch() override;

    std::function<void(int signal)> onSignal;
    // The first signal caught, 0 while none came.
    int caught() const { return caught_; }

private:
    QSocketNotifier *notifier_ = nullptr;
    int caught_ = 0;
};
