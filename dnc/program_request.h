#pragma once
// What a program punched at the machine asks of the server.
//
// A request is a small program whose first lines name what the operator
// wants: `(PRG=1234)`, `(/REQ 111 /REQ 222)`, `(CMP=1234)`, or a line the
// machine's own REQUEST PATTERN matches. Restart options ride along:
// `/BL 10020` (from block N10020), `/LI 1020` (from line 1020), `/TO 02`
// (from the change to tool 2). Anything else is a program to store.
//
// The parser looks at a bounded head of the program only (kLinesLooked
// lines, each cut at kLineLooked bytes), so a punched flood of binary or a
// 10 MB line costs the same as a request.
#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Where a restart begins.
struct RestartPoint {
    enum class By { None, Block, Line, Tool };
    By by = By::None;
    qint64 value = 0; // block number, 1-based line number, or tool number

    bool operator==(const RestartPoint &) const = default;
};

struct ProgramRequest {
    enum class Kind {
        None,    // not a request: a program to store
        Send,    // send `names`, in order
        Compare, // compare the next program punched with `names.first()`
        Refused, // looked like a request but cannot be served: see `error`
    };
    Kind kind = Kind::None;
    QStringList names;
    RestartPoint restart;
    QString error;

    bool operator==(const ProgramRequest &) const = default;
};

// A machine's own request pattern: a regular expression whose one capture
// group is the name.
class RequestPattern
{
public:
    RequestPattern() = default; // none: only the built-in forms count
    explicit RequestPattern(const QString &pattern);

    bool isSet() const { return set_; }
    // Whether the pattern can be used; a pattern that is set but not valid
    // must be reported, never silently ignored.
    bool isValid() const { return !set_ || error_.isEmpty(); }
    // Why not ("missing closing parenthesis at offset 4", "has 2 capture
    // groups, needs exactly one").
    QString error() const { return error_; }
    const QRegularExpression &expression() const { return re_; }

private:
    bool set_ = false;
    QRegularExpression re_;
    QString error_;
};

namespace request_limits
{
constexpr int kLinesLooked = 10;
constexpr qsizetype kLineLooked = 4096;
// The longest program name a request may carry.
constexpr qsizetype kMaxName = 128;
// At most this many names in one request.
constexpr int kMaxNames = 16;
} // namespace request_limits

// Parses the head of `program`. A pattern that is set and not valid is not
// used (the caller reports its error when the machine is set up).
ProgramRequest parseProgramRequest(const QByteArray &program,
                                   const RequestPattern &pattern = RequestPattern());
