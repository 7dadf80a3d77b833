/*
 * Keeps one status line on stderr and limits how often it is redrawn. The send, receive and relay
 * calls ask due() first and build their text only when it agrees, then show() writes the line and
 * records that it is open. finish() closes an open line, while message() goes past both the
 * terminal check and the throttle.
 */
#include "progress.h"

#include <cstdio>
#include <unistd.h>

Progress::Progress(bool wanted) : enabled_(wanted && ::isatty(STDERR_FILENO))
{
    clock_.start();
}

bool Progress::due(bool force)
{
    if (!enabled_)
        return false;
    const qint64 now = clock_.elapsed();
    // lastMs_ starts at -1000, so the first update passes even at 0 ms.
    if (!force && now - lastMs_ < 200)
        return false;
    lastMs_ = now;
    return true;
}

QString Progress::rate(qint64 bytes, qint64 ms)
{
    // Multiplying first keeps slow rates from truncating to zero: 500 bytes in 2000 ms give 250.
    return QStringLiteral("%1 B/s").arg(ms > 0 ? bytes * 1000 / ms : 0);
}

void Progress::show(const QString &text)
{
    // Carriage return, the text, and the rest of the line cleared.
    std::fprintf(stderr, "\r%s\033[K", text.toLocal8Bit().constData());
    std::fflush(stderr);
    shown_ = true;
}

void Progress::send(qint64 sent, qint64 total, bool force)
{
    if (!due(force))
        return;
    const qint64 ms = clock_.elapsed();
    QString text =
        QStringLiteral("sent %1 of %2 bytes, %3").arg(sent).arg(total).arg(rate(sent, ms));
    // For 1000 of 4000 bytes after 61000 ms, left is 183 and the text reads "3:03 left".
    if (sent > 0 && sent < total && ms > 0) {
        const qint64 left = (total - sent) * ms / sent / 1000;
        text +=
            QStringLiteral(", %1:%2 left").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
    }
    show(text);
}

void Progress::receive(qint64 bytes, bool force)
{
    if (due(force))
        show(QStringLiteral("received %1 bytes, %2").arg(bytes).arg(rate(bytes, clock_.elapsed())));
}

void Progress::relay(qint64 first, qint64 second, bool force)
{
    if (due(force))
        show(QStringLiteral("PORT1 -> PORT2 %1 bytes, PORT2 -> PORT1 %2 bytes")
                 .arg(first)
                 .arg(second));
}

void Progress::finish()
{
    if (shown_)
        std::fputs("\n", stderr);
    shown_ = false;
}

void Progress::message(const QString &text)
{
    std::fprintf(stderr, "kescomm-cli: %s\n", text.toLocal8Bit().constData());
}
