#pragma once
// Progress on stderr, one line rewritten in place, only when stderr is a
// terminal (a script's log gets no carriage-return noise) and not --quiet.
// At most a few updates a second.
#include <QElapsedTimer>
#include <QString>

class Progress
{
public:
    explicit Progress(bool wanted);
    bool enabled() const { return enabled_; }

    void send(qint64 sent, qint64 total, bool force = false);
    void receive(qint64 bytes, bool force = false);
    void relay(qint64 first, qint64 second, bool force = false);
    // Ends the progress line, so that what follows starts on its own.
    void finish();
    // Prints a line of its own on stderr, whatever the terminal (messages
    // of the program, not progress).
    static void message(const QString &text);

private:
    bool due(bool force);
    void show(const QString &text);
    static QString rate(qint64 bytes, qint64 ms);

    bool enabled_;
    bool shown_ = false;
    QElapsedTimer clock_;
    qint64 lastMs_ = -1000;
};
