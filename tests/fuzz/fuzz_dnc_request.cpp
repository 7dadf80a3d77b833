// The DNC request parser on arbitrary programs. Two properties:
// - a program of filler lines (no comment in them) with `(PRG=<name>)` or
//   `(/REQ a /REQ b)` planted on one line is a request for exactly those
//   names when the line is among the first 10 that are not blank, and no
//   request when it comes later; a restart option planted beside it comes
//   out as given;
// - any bytes at all, with or without a machine's pattern: no crash, and
//   the result is consistent (a request has names within the limits and no
//   error, a refusal has its reason, anything else asks for nothing).
#include "dnc/program_request.h"
#include "fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace
{

using Kind = ProgramRequest::Kind;

// A name the request forms carry through unchanged.
QByteArray nameFrom(FuzzedDataProvider &in)
{
    static const char alphabet[] = "ABCOXYZabcxyz0123456789._-";
    const auto n = in.ConsumeIntegralInRange<std::size_t>(1, request_limits::kMaxName);
    QByteArray name;
    for (std::size_t i = 0; i < n; ++i)
        name += alphabet[in.ConsumeIntegralInRange<std::size_t>(0, sizeof alphabet - 2)];
    return name;
}

// A line without comments or line ends; blank or not as it comes.
QByteArray fillerFrom(FuzzedDataProvider &in)
{
    QByteArray line;
    for (const char c : in.ConsumeRandomLengthString(80)) {
        if (c != '(' && c != ')' && c != '\r' && c != '\n')
            line += c;
    }
    return line;
}

bool blank(const QByteArray &line)
{
    for (const char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u > 0x20)
            return false;
    }
    return true;
}

void checkConsistent(const ProgramRequest &r)
{
    switch (r.kind) {
    case Kind::None:
        FUZZ_CHECK_EQ(true, r.names.isEmpty() && r.error.isEmpty(), "nothing asked, nothing named");
        FUZZ_CHECK_EQ(true, r.restart == RestartPoint{}, "no restart without a request");
        break;
    case Kind::Refused:
        FUZZ_CHECK_EQ(false, r.error.isEmpty(), "a refusal has its reason");
        break;
    case Kind::Send:
    case Kind::Compare:
        FUZZ_CHECK_EQ(true, r.error.isEmpty(), "a request has no error");
        FUZZ_CHECK_EQ(false, r.names.isEmpty(), "a request names a program");
        break;
    }
    FUZZ_CHECK_EQ(true, r.names.size() <= request_limits::kMaxNames, "at most kMaxNames names");
    for (const QString &name : r.names) {
        FUZZ_CHECK_EQ(true, !name.isEmpty() && name.size() <= request_limits::kMaxName,
                      "name length");
        for (const QChar c : name)
            FUZZ_CHECK_EQ(true, c.unicode() >= 0x20, "no control character in a name");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        const std::string bytes = in.ConsumeRemainingBytesAsString();
        const QByteArray program(bytes.data(), static_cast<qsizetype>(bytes.size()));
        checkConsistent(parseProgramRequest(program));
        static const RequestPattern pattern(QStringLiteral("^#REQ\\s+(\\S+)"));
        checkConsistent(parseProgramRequest(program, pattern));
        return 0;
    }

    const auto before = in.ConsumeIntegralInRange<int>(0, 14);
    const char *ends[] = {"\n", "\r\n", "\r", "\n\r\r"};
    QByteArrayList lines;
    int nonBlank = 0;
    for (int i = 0; i < before; ++i) {
        lines << fillerFrom(in);
        nonBlank += blank(lines.last()) ? 0 : 1;
    }
    QStringList names;
    QByteArray request = "N10 ";
    if (in.ConsumeBool()) {
        const QByteArray name = nameFrom(in);
        names << QString::fromLatin1(name);
        request += "(PRG=" + name + ")";
    } else {
        request += "(";
        const int count = in.ConsumeIntegralInRange<int>(1, 3);
        for (int i = 0; i < count; ++i) {
            const QByteArray name = nameFrom(in);
            names << QString::fromLatin1(name);
            request += " /REQ " + name;
        }
        request += ")";
    }
    RestartPoint restart;
    if (names.size() == 1 && in.ConsumeBool()) {
        const char *keys[] = {" (/BL ", " (/LI ", " (/TO "};
        const int k = in.ConsumeIntegralInRange<int>(0, 2);
        restart.by = static_cast<RestartPoint::By>(k + 1);
        restart.value = in.ConsumeIntegralInRange<qint64>(1, 999999);
        request += keys[k] + QByteArray::number(restart.value) + ")";
    }
    lines << request;
    const int after = in.ConsumeIntegralInRange<int>(0, 5);
    for (int i = 0; i < after; ++i)
        lines << fillerFrom(in);
    QByteArray program;
    for (const QByteArray &line : lines)
        program += line + ends[in.ConsumeIntegralInRange<int>(0, 3)];

    const ProgramRequest r = parseProgramRequest(program);
    checkConsistent(r);
    if (nonBlank < request_limits::kLinesLooked) {
        FUZZ_CHECK_EQ(true, r.kind == Kind::Send, "a planted request is found");
        FUZZ_CHECK_EQ(names.join('|'), r.names.join('|'), "its names, in order");
        FUZZ_CHECK_EQ(true, r.restart == restart, "its restart point");
    } else {
        FUZZ_CHECK_EQ(true, r.kind == Kind::None, "a request past the first 10 lines is none");
    }
    return 0;
}
