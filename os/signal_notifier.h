#pragma once
// Turns the signals that ask a program to end (SIGTERM from a kill or a
// logout, SIGINT from Ctrl+C, SIGHUP from a closed terminal) into a Qt
// signal on the main thread, so the program can end the way its close box
// ends it: a signal handler itself may do almost nothing safely, so it only
// writes the signal's number into a pipe that the main loop watches.
#include <QObject>

#include <vector>

class QSocketNotifier;

class SignalNotifier : public QObject
{
    Q_OBJECT
public:
    // Catches the signals `numbers` for as long as the object lives; the previous
    // handling comes back when it is destroyed. One instance at a time.
    explicit SignalNotifier(const std::vector<int> &numbers, QObject *parent = nullptr);
    ~SignalNotifier() override;

    // The signals a desktop program is asked to end with.
    static std::vector<int> endSignals();

signals:
    // Raised on the main thread, once per signal received.
    void received(int signalNumber);

private:
    void drain();

    QSocketNotifier *notifier_ = nullptr;
    struct Saved;
    Saved *saved_ = nullptr;
};
