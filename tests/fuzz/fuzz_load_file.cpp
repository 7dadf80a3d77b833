// A part program of arbitrary bytes: loaded, it is lines separated by CR (a
// CR LF, a CR and a LF each end one line; every other byte, NUL included, is
// kept), with one warning box when it holds a NUL; saved unchanged, the file
// is the one that was loaded, byte for byte, and so is a second round.
// Walking it for a send gives back exactly its lines. The line-end reader
// gives the same text whatever chunks the file comes in.
#include "editor_world.h"
#include "fuzz_support.h"

#include "text/program_text.h"

#include <QFile>

#include <fuzzer/FuzzedDataProvider.h>

namespace
{

// The editor form of file bytes, worked out here from the line rule.
QByteArray editorForm(const QByteArray &file)
{
    QByteArray out;
    for (qsizetype i = 0; i < file.size(); ++i) {
        const char c = file[i];
        if (c == '\r' || c == '\n') {
            out += '\r';
            if (c == '\r' && i + 1 < file.size() && file[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    if (!out.isEmpty() && !out.endsWith('\r'))
        out += '\r';
    return out;
}

QByteArray fileForm(const QByteArray &text)
{
    QByteArray out;
    for (const char c : text) {
        if (c == '\r')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

QByteArray fileBytes(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

void putFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        fuzzsupport::fail("scratch file written", name.toLatin1(), "failed");
}

// Loading shows one warning when the program holds a NUL byte, else no box.
void checkLoadBoxes(const QByteArray &program)
{
    if (program.contains('\0')) {
        auto &shown = fuzzsupport::scriptedDialogs().shown;
        QByteArray boxes;
        for (const auto &box : shown)
            boxes += (box.kind + QStringLiteral(": ") + box.text).toLatin1() + '\n';
        const bool warned =
            shown.size() == 1 && shown.front().text.contains(QStringLiteral("contains NUL bytes"));
        shown.clear();
        if (!warned)
            fuzzsupport::fail("a program with NUL bytes", "one warning box", boxes);
    }
    fuzzsupport::checkNoBoxShown("loading a text program shows no box");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::editorWindow();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Chunk sizes for the reader come from the end of the input, the
    // program from the rest.
    std::vector<qsizetype> chunks;
    for (int i = 0; i < 8 && in.remaining_bytes() > 0; ++i)
        chunks.push_back(in.ConsumeIntegralInRange<qsizetype>(1, 16));
    const std::string rest = in.ConsumeRemainingBytesAsString();
    const QByteArray program(rest.data(), static_cast<qsizetype>(rest.size()));
    const QByteArray expected = editorForm(program);

    // The reader fed in chunks.
    {
        FileTextReader reader;
        QByteArray text;
        qsizetype at = 0;
        for (std::size_t i = 0; at < program.size(); ++i) {
            const qsizetype n = chunks.empty() ? program.size() : chunks[i % chunks.size()];
            const qsizetype take = std::min(n, program.size() - at);
            reader.feed(program.constData() + at, take, text);
            at += take;
        }
        reader.finish(text);
        FUZZ_CHECK_EQ(expected, text, "line-end reader fed in chunks");
        FUZZ_CHECK_EQ(fileForm(expected), editorTextToFileText(expected), "editor text to file");
    }

    EditorWindow &editor = fuzzsupport::editorWindow();
    const QString source = fuzzsupport::scratchDir() + QStringLiteral("/part.fnc");
    const QString saved = fuzzsupport::scratchDir() + QStringLiteral("/saved.fnc");
    putFile(source, program);
    editor.LoadFile(source);
    checkLoadBoxes(program);
    FUZZ_CHECK_EQ(expected, editor.Text(), "loaded text");
    FUZZ_CHECK_EQ(static_cast<int>(expected.size() - expected.count('\r')), editor.NumberOfChars(),
                  "character count leaves out line ends");
    FUZZ_CHECK_EQ(source, editor.windowTitle(), "caption is the file name");

    // The send walk yields every line as it stands, then an empty last one.
    editor.ResetSendPosition();
    QByteArray walked;
    QByteArray line = "(untouched)";
    int calls = 0;
    while (editor.NextLine(line)) {
        walked += line + '\r';
        if (++calls > expected.size() + 1)
            fuzzsupport::fail("send walk ends", "at most one call per line", "more");
    }
    FUZZ_CHECK_EQ(expected, walked, "send walk gives the lines");
    FUZZ_CHECK_EQ(QByteArray(expected.isEmpty() ? "(untouched)" : ""), line,
                  "last line of the walk");

    editor.SaveFile(saved);
    fuzzsupport::checkNoBoxShown("saving a program shows no box");
    const QByteArray first = fileBytes(saved);
    FUZZ_CHECK_EQ(program, first, "an unchanged program saved as it was read");
    editor.LoadFile(saved);
    checkLoadBoxes(program);
    FUZZ_CHECK_EQ(expected, editor.Text(), "reloaded text");
    editor.SaveFile(saved);
    FUZZ_CHECK_EQ(first, fileBytes(saved), "saving what was loaded from a save changes nothing");
    return 0;
}
