/*
 * Turns the arguments after "restart" into a program file and one restart point, then prints the
 * lines planRestart() works out for them. Parsing comes first and stops at the first bad argument,
 * before any file is touched. The file is then opened, measured and read through one handle, and
 * the plan's warnings go out ahead of its lines. Program lines go to stdout and messages to
 * stderr, so the output can be piped or compared as it is.
 */
#include "restart_command.h"

#include "dnc/program_restart.h"
#include "os/readable_file.h"

#include <QFile>

#include <cstdio>

namespace
{

// 256 MiB, 268435456 bytes: the limit for the size test, its message and the read below.
constexpr qint64 kLargestProgram = qint64(256) << 20;

// Returns the usage status itself, so the parser can report and leave in one statement.
int usage(const QString &error)
{
    std::fprintf(
        stderr,
        "kescomm-cli: %s\nUsage: kescomm-cli restart FILE (--block N | --line n | --tool t) "
        "[--state]\n",
        error.toLocal8Bit().constData());
    return 1;
}

} // namespace

int runRestartCommand(const QStringList &arguments)
{
    QString file;
    RestartPoint at;
    bool state = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString arg = arguments[i];
        QString value;
        // Only an argument starting with "--" is split at "=", so a FILE name holding "=" stays
        // whole. "--block=120" becomes "--block" and "120".
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        if (arg.startsWith(QLatin1String("--")) && eq > 0) {
            value = arg.mid(eq + 1);
            arg = arg.left(eq);
        }
        RestartPoint::By by = RestartPoint::By::None;
        if (arg == QLatin1String("--block"))
            by = RestartPoint::By::Block;
        else if (arg == QLatin1String("--line"))
            by = RestartPoint::By::Line;
        else if (arg == QLatin1String("--tool"))
            by = RestartPoint::By::Tool;
        if (by != RestartPoint::By::None) {
            // A second restart point is refused even when it repeats the same option, so a later
            // one can't silently replace the first.
            if (at.by != RestartPoint::By::None)
                return usage(QStringLiteral("one of --block, --line and --tool"));
            // The next argument is taken only when there was no "=". "--block=" keeps its empty
            // value and fails the number test below.
            if (value.isEmpty() && eq < 0) {
                if (i + 1 >= arguments.size())
                    return usage(QStringLiteral("%1 needs a number").arg(arg));
                value = arguments[++i];
            }
            bool ok = false;
            at = {by, value.toLongLong(&ok)};
            if (!ok || at.value < (by == RestartPoint::By::Line ? 1 : 0))
                return usage(QStringLiteral("%1 needs a number, not '%2'").arg(arg, value));
        } else if (arg == QLatin1String("--state")) {
            state = true;
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            // A lone "-" is not an option here and is taken as the FILE name.
            return usage(QStringLiteral("unknown option '%1'").arg(arg));
        } else if (file.isEmpty()) {
            file = arg;
        } else {
            return usage(QStringLiteral("one FILE"));
        }
    }
    if (file.isEmpty())
        return usage(QStringLiteral("restart needs a FILE"));
    if (at.by == RestartPoint::By::None)
        return usage(QStringLiteral("restart needs --block, --line or --tool"));

    ReadableFile source(file);
    if (!source.ok()) {
        std::fprintf(stderr, "kescomm-cli: cannot read %s: %s\n", file.toLocal8Bit().constData(),
                     source.reason().toLocal8Bit().constData());
        return 3;
    }
    if (source.size() > kLargestProgram) {
        std::fprintf(stderr, "kescomm-cli: %s is larger than %lld bytes\n",
                     file.toLocal8Bit().constData(), static_cast<long long>(kLargestProgram));
        return 3;
    }
    QFile in;
    // AutoCloseHandle makes `in` close the handle it gets from `source`.
    if (!in.open(source.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        std::fprintf(stderr, "kescomm-cli: cannot read %s\n", file.toLocal8Bit().constData());
        return 3;
    }
    // The read is bounded as well, because the file may grow after its size was tested.
    const QByteArray program = in.read(kLargestProgram + 1);
    const RestartPlan plan = planRestart(program, at, state);
    if (!plan.ok) {
        std::fprintf(stderr, "kescomm-cli: %s: %s\n", file.toLocal8Bit().constData(),
                     plan.error.toLocal8Bit().constData());
        return 3;
    }
    for (const QString &w : plan.warnings)
        std::fprintf(stderr, "kescomm-cli: warning: %s\n", w.toLocal8Bit().constData());
    for (const QByteArray &line : plan.lines) {
        // Written by length rather than as a C string, so a NUL byte within a line does not cut it
        // short.
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fputc('\n', stdout);
    }
    // stdout is buffered, so a full disk or closed pipe may show only at this flush.
    return std::fflush(stdout) == 0 ? 0 : 3;
}
