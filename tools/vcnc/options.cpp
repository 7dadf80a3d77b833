/*
 * Turns the command line into a checked Options value, or prints help or an error and gives the
 * exit code instead. Each argument is checked on its own as it is read, while the flow control
 * marks wait until the loop is over, since their defaults and limits depend on the final buffer
 * size. The caller tells the outcomes apart by whether result.options is filled.
 */
#include "options.h"

#include "control_personality.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <string>

namespace
{

// Printed with fputs and not as a format, so the percent signs in it stand for themselves. The
// defaults quoted here are typed by hand: most repeat the initializers in options.h, and the
// fractions for --xoff and --xon repeat the arithmetic at the end of parseOptions. A change to one
// has to be made in the other.
const char usage[] = R"(Usage: kescomm-vcnc [OPTION]...
A virtual CNC control at the far end of a serial line. It opens a
pseudo-terminal, prints its device path, stores every program it receives
and sends stored programs back on request. It paces input like a control
with a small buffer: DC3 (XOFF) when the buffer fills past a high mark,
DC1 (XON) when it has drained below a low mark, taking characters out of
the buffer at the machining rate. DC1/DC3 from the peer hold and release
what it sends. Every event is printed as one line.

  -d, --dir DIR         folder for received programs (default vcnc-programs;
                        created if missing)
  -l, --link PATH       also make PATH a symbolic link to the device, so a
                        settings file can name a stable path (a stale link
                        there is replaced; removed again at exit)
      --control NAME    the control it plays: generic (default), fanuc, haas,
                        heidenhain, siemens or okuma (see below)
      --commands PATH   create a FIFO at PATH that takes commands like stdin
  -n, --name NAME       name shown on every event line (default vcnc)
  -e, --ext EXT         extension of stored programs (default nc)
  -b, --buffer BYTES    input buffer size (default 4096; k and M suffixes)
      --xoff BYTES      send XOFF when the buffer holds this many bytes
                        (default three quarters of the buffer)
      --xon BYTES       send XON when it has drained to this many bytes
                        (default a quarter of the buffer)
  -r, --rate CPS        machining rate in characters per second taken from
                        the buffer (default 2000; 0 = as fast as they come)
  -g, --gap SECONDS     a quiet line for this long ends a program that has
                        no end mark (default 5; 0 = never; generic and
                        siemens only)
  -s, --baud auto|BPS  line speed in bits per second, both ways: "auto"
                        (default) follows the speed and framing the other
                        side set on the line (9600 8N1: 960 chars/s), a
                        number fixes it, 0 moves bytes at memory speed
      --trace           print every line as it is machined
  -h, --help            show this help and exit

Like a serial line, the line delivers no more than its speed allows; what
the other side has written beyond that waits in the pseudo-terminal, as in
a UART's transmit queue. While the other side's kernel holds its output on
our XOFF (IXON on its end of the line), that queue is held too.

Each program is stored as DIR/NNNN-NAME.EXT, NAME being its O-number
(O1000), <NAME>, BEGIN PGM name or the control's own name line, else
"program". How a program starts and ends, what is kept and how a stored
program is punched depend on the control:
  generic     "%" to the next "%" (leader before the first "%" skipped),
              stored byte for byte; text that starts without "%" runs until
              the quiet gap. Files are punched as they are.
  fanuc       ISO: what comes before the first "%" and the rest of the "%"
              line are ignored; the blocks up to the closing "%" are stored
              with LF (CR is ignored, so LF CR CR reads as LF). More than 10
              characters after its DC3 raise ALARM 087: the program is
              dropped and input ignored until "reset". Punches
              DC2 "%" LF blocks LF "%" DC4.
  haas        like fanuc, blocks ended by CR LF, LF or CR and stored with
              CR LF; no alarm. Punches DC2 "%" CR LF blocks CR LF "%" CR LF DC4.
  heidenhain  NUL leader skipped, blocks stored with CR LF, ETX ends the
              program ("%" is text). Punches 50 NULs, blocks CR LF, ETX.
  siemens     840D: the first line must be %_N_<NAME>_MPF (or %<NAME>_MPF,
              or _SPF), else the program is refused; blocks stored with LF
              (CR dropped); a control code, the next name line or the quiet
              gap ends it. Punches LF blocks, adding the name line if the
              file has none.
  okuma       several programs in one transfer, ended by "%%", stored as one
              file with CR LF. Punches CR LF lines ending in "%%".
Only generic and siemens programs are ended by the quiet gap; the others
wait for their end mark (a shutdown stores what came).

Commands, one per line on stdin or the command FIFO:
  send [WHICH]   send a program back: the newest stored (default or "last"),
                 a sequence number (3), a program name (O1000), a file name
                 in DIR, or a path containing "/"
  list           list the programs in DIR
  status         show buffer fill, flow state and counters
  reset          clear an alarm, so the control reads input again
  quit           shut down
SIGUSR1 sends the newest stored program. SIGINT and SIGTERM shut down
cleanly: a program still being received is stored with what arrived.

Example:
  kescomm-vcnc --link /tmp/ttyMILL --commands /tmp/mill.ctl --rate 300
  echo send O1000 > /tmp/mill.ctl
  kescomm-vcnc --control fanuc --link /tmp/ttyFANUC
)";

// Reads a decimal byte count with an optional k, K or M suffix, up to 1 GiB. "4k" gives 4 * 1024 =
// 4096; "8m" and "4kB" are refused, because a lower-case m is no suffix and nothing may follow
// one. On failure `out` keeps its old value.
bool parseSize(const char *text, size_t &out)
{
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for a new one.
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // strtoull accepts a minus sign and wraps the value round to a large unsigned one, hence the
    // look at the first character. `end == text` means that no digits were found, as with an empty
    // argument.
    if (errno != 0 || end == text || text[0] == '-')
        return false;
    unsigned long long scale = 1;
    if (*end == 'k' || *end == 'K') {
        scale = 1024;
        ++end;
    } else if (*end == 'M') {
        scale = 1024 * 1024;
        ++end;
    }
    if (*end != '\0')
        return false;
    const unsigned long long limit = 1ull << 30;
    // Dividing the limit instead of multiplying the value keeps the test itself from overflowing.
    // With M the quotient is 1024, so "1024M" passes and "1025M" does not.
    if (value > limit / scale)
        return false;
    out = static_cast<size_t>(value * scale);
    return true;
}

// Reads a decimal number such as "0.5" or "2e3" and leaves `out` alone on failure. The whole
// argument must be used up, so "5s" is refused.
bool parseNonNegative(const char *text, double &out)
{
    errno = 0;
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    // strtod also understands "inf" and "nan", which isfinite turns away; a value too large for a
    // double, such as "1e999", is caught through errno.
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value) || value < 0)
        return false;
    out = value;
    return true;
}

// Returns the exit code for a usage error, so that a caller can print the message and set
// result.exitCode in one statement.
int fail(const std::string &message)
{
    std::fprintf(stderr, "kescomm-vcnc: %s\nTry 'kescomm-vcnc --help'.\n", message.c_str());
    return 2;
}

} // namespace

// Parses with getopt_long and stops at the first error or at --help; later arguments are then not
// looked at. When an option is repeated, the last value wins. Nothing is opened or created here,
// so a refused command line leaves no folder, link or FIFO behind.
ParsedOptions parseOptions(int argc, char **argv)
{
    // Codes for options that have only a long form. They start at 1000, above any character value,
    // so they cannot collide with the letters returned for short options.
    enum { XoffOpt = 1000, XonOpt, TraceOpt, ControlOpt, CommandsOpt };
    static const option longOptions[] = {
        {"dir", required_argument, nullptr, 'd'},
        {"link", required_argument, nullptr, 'l'},
        {"control", required_argument, nullptr, ControlOpt},
        {"commands", required_argument, nullptr, CommandsOpt},
        {"name", required_argument, nullptr, 'n'},
        {"ext", required_argument, nullptr, 'e'},
        {"buffer", required_argument, nullptr, 'b'},
        {"xoff", required_argument, nullptr, XoffOpt},
        {"xon", required_argument, nullptr, XonOpt},
        {"rate", required_argument, nullptr, 'r'},
        {"gap", required_argument, nullptr, 'g'},
        {"baud", required_argument, nullptr, 's'},
        {"trace", no_argument, nullptr, TraceOpt},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };

    Options o;
    // These record that a mark was given, because its value cannot tell: 0 is a valid --xon, and
    // --xoff 0 has to reach the check below instead of being replaced by the default.
    bool xoffGiven = false;
    bool xonGiven = false;
    ParsedOptions result;
    // getopt_long keeps its position in this global; setting it to 1 starts at the first argument
    // after the program name, even if something parsed arguments before.
    optind = 1;
    int c;
    while ((c = ::getopt_long(argc, argv, "d:l:n:e:b:r:g:s:h", longOptions, nullptr)) != -1) {
        // optarg is null for options without an argument, and a std::string must not be built from
        // a null pointer.
        const std::string arg = optarg ? optarg : "";
        switch (c) {
        case 'd':
            o.dir = arg;
            break;
        case 'l':
            o.link = arg;
            break;
        case ControlOpt:
            if (!isPersonalityName(arg)) {
                // Scripts from before the personalities passed the FIFO here.
                const std::string hint = arg.find('/') != std::string::npos
                                             ? "; the command FIFO is --commands PATH"
                                             : "";
                result.exitCode =
                    fail("unknown control '" + arg + "' (" + personalityNames() + ")" + hint);
                return result;
            }
            o.control = arg;
            break;
        case CommandsOpt:
            o.commands = arg;
            break;
        case 'n':
            o.name = arg;
            break;
        case 'e':
            o.ext = arg;
            // The extension becomes the end of a file name, so a slash in it would turn that name
            // into a path.
            if (o.ext.empty() || o.ext.find('/') != std::string::npos) {
                result.exitCode = fail("bad extension '" + arg + "'");
                return result;
            }
            break;
        case 'b':
            if (!parseSize(optarg, o.buffer) || o.buffer < 2) {
                result.exitCode = fail("bad buffer size '" + arg + "' (2 bytes to 1G)");
                return result;
            }
            break;
        case XoffOpt:
            if (!parseSize(optarg, o.xoffAt)) {
                result.exitCode = fail("bad XOFF mark '" + arg + "'");
                return result;
            }
            xoffGiven = true;
            break;
        case XonOpt:
            if (!parseSize(optarg, o.xonAt)) {
                result.exitCode = fail("bad XON mark '" + arg + "'");
                return result;
            }
            xonGiven = true;
            break;
        case 'r':
            if (!parseNonNegative(optarg, o.rate)) {
                result.exitCode = fail("bad machining rate '" + arg + "'");
                return result;
            }
            break;
        case 'g':
            if (!parseNonNegative(optarg, o.gap)) {
                result.exitCode = fail("bad quiet gap '" + arg + "'");
                return result;
            }
            break;
        case 's': {
            // Read as a double, then required to be whole: "9600" and "1e5" pass, "9600.5" does
            // not. The cap of 1e9 keeps the value within a 32-bit unsigned, so the cast cannot
            // overflow.
            double bps = 0;
            if (arg == "auto") {
                o.baudAuto = true;
            } else if (parseNonNegative(optarg, bps) && bps <= 1e9 && bps == std::floor(bps)) {
                o.baudAuto = false;
                o.baud = static_cast<unsigned>(bps);
            } else {
                result.exitCode = fail("bad line speed '" + arg + "' (auto or bits per second)");
                return result;
            }
            break;
        }
        case TraceOpt:
            o.trace = true;
            break;
        // Help counts as success: exit code 0, with result.options left empty so that main stops.
        case 'h':
            std::fputs(usage, stdout);
            result.exitCode = 0;
            return result;
        // getopt_long returns '?' for an option it does not know or one lacking its argument, and
        // has by then printed its own message.
        default:
            result.exitCode = fail("unknown option");
            return result;
        }
    }
    // glibc's getopt_long moves arguments that are not options to the end, so optind now points at
    // the first of them, wherever it stood on the command line.
    if (optind < argc) {
        result.exitCode = fail(std::string("unexpected argument '") + argv[optind] + "'");
        return result;
    }
    // Defaults are worked out only now, so --buffer may come before or after the marks. A buffer
    // of 4096 gives XOFF at 4096 - 1024 = 3072 and XON at 1024; the smallest, 2, gives 2 and 0.
    if (!xoffGiven)
        o.xoffAt = o.buffer - o.buffer / 4;
    if (!xonGiven)
        o.xonAt = o.buffer / 4;
    // XON must lie strictly below XOFF, or one fill level would call for both. A default can fail
    // here too: --xoff 1000 alone meets the default --xon of 1024 and is refused, which is why the
    // message shows the values in effect.
    if (o.xoffAt > o.buffer || o.xoffAt == 0 || o.xonAt >= o.xoffAt) {
        result.exitCode = fail("the marks must satisfy 0 <= --xon < --xoff <= --buffer (now " +
                               std::to_string(o.xonAt) + ", " + std::to_string(o.xoffAt) + ", " +
                               std::to_string(o.buffer) + ")");
        return result;
    }
    // The one place where options is filled; the earlier returns leave it empty.
    result.options = o;
    return result;
}
