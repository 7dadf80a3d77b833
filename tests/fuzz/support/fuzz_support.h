#pragma once
// Shared pieces of the fuzz targets: one offscreen QApplication for targets
// that need windows, a private scratch folder for targets that write files,
// and a check that stops the run with a readable report (libFuzzer keeps the
// input that made it fail).
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzzsupport
{

// Creates the application object on the offscreen platform the first time.
void ensureApplication();

// A folder of this process's own (on tmpfs when there is one, since targets
// rewrite files with fsync on every input); removed at exit.
const QString &scratchDir();

// Reports `what` with the two values and aborts.
[[noreturn]] void fail(const char *what, const QByteArray &expected, const QByteArray &actual);

// Latin-1 text from raw bytes: the program's 8-bit text model.
inline QString latin1(const std::string &bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace fuzzsupport

#define FUZZ_CHECK_EQ(expected, actual, what)                                                      \
    do {                                                                                           \
        const auto &e_ = (expected);                                                               \
        const auto &a_ = (actual);                                                                 \
        if (!(e_ == a_))                                                                           \
            ::fuzzsupport::fail(what, ::fuzzsupport::show(e_), ::fuzzsupport::show(a_));           \
    } while (0)

namespace fuzzsupport
{
inline QByteArray show(const QByteArray &b)
{
    return b.toPercentEncoding(" []=;/");
}
inline QByteArray show(const QString &s)
{
    return show(s.toLatin1());
}
inline QByteArray show(bool b)
{
    return b ? "true" : "false";
}
inline QByteArray show(long long v)
{
    return QByteArray::number(v);
}
inline QByteArray show(int v)
{
    return QByteArray::number(v);
}
inline QByteArray show(std::size_t v)
{
    return QByteArray::number(static_cast<qulonglong>(v));
}
} // namespace fuzzsupport
