#pragma once
// Data for relay tests: bytes of every value in a repeatable order, and
// what a monitor makes of them.
#include <QByteArray>

#include <random>

namespace testsupport
{

inline QByteArray randomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(rng());
    return bytes;
}

// Lines a monitor completes for `bytes`: one per byte it does not show as
// itself, a CR LF pair being one line end.
inline int monitorLineEnds(const QByteArray &bytes)
{
    int n = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = uchar(bytes[i]);
        const bool joined = c == '\n' && i > 0 && bytes[i - 1] == '\r';
        n += (c < 28 || c > 127) && !joined ? 1 : 0;
    }
    return n;
}

} // namespace testsupport
