// The name a received program is stored under, on arbitrary programs and
// machine names. Two properties:
// - any bytes at all: the name is a bare file name of the folder (no
//   separator, no "..", no control character, nothing a Windows share
//   refuses, no leading dot), non-empty and of bounded length, with an
//   extension;
// - a program whose first line after a leader (NUL, DC2, blanks, "%") is
//   an O-number is stored under that number with the first extension,
//   whatever follows.
#include "dnc/program_folder.h"
#include "dnc/received_name.h"
#include "fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    static const QDateTime now(QDate(2024, 3, 5), QTime(14, 7, 9));
    const QString machine = fuzzsupport::latin1(in.ConsumeRandomLengthString(80));
    const QStringList extensions{QStringLiteral(".nc"), QStringLiteral(".fnc")};

    QByteArray program;
    QByteArray number;
    if (in.ConsumeBool()) {
        const char leader[] = {'\0', '\x12', ' ', '%'};
        const auto n = in.ConsumeIntegralInRange<int>(0, 60);
        for (int i = 0; i < n; ++i)
            program += leader[in.ConsumeIntegralInRange<int>(0, 3)];
        program += in.ConsumeBool() ? "\n" : "\r\n";
        number = "O" + QByteArray::number(in.ConsumeIntegralInRange<int>(0, 99999999));
        program += number + (in.ConsumeBool() ? " " : "\n");
    }
    const std::string rest = in.ConsumeRemainingBytesAsString();
    program += QByteArray(rest.data(), static_cast<qsizetype>(rest.size()));

    const QString name = receivedProgramName(program, machine, extensions, now);
    FUZZ_CHECK_EQ(QString(), ProgramFolder::nameRefusal(name), "a name of the folder");
    FUZZ_CHECK_EQ(true, name.size() <= received_name_limits::kMaxBase + 4, "bounded length");
    FUZZ_CHECK_EQ(false, name.startsWith(QLatin1Char('.')), "no hidden file");
    FUZZ_CHECK_EQ(true, name.contains(QLatin1Char('.')), "an extension");
    for (const QChar c : name)
        FUZZ_CHECK_EQ(false, QStringLiteral(":*?\"<>|").contains(c), "nothing a share refuses");
    if (!number.isEmpty())
        FUZZ_CHECK_EQ(QString::fromLatin1(number) + QStringLiteral(".nc"), name,
                      "named after its O-number");
    return 0;
}
