// Received bytes in arbitrary blocks, with the partial-line timer firing at
// arbitrary moments: the editor gets exactly the lines the receive rule
// gives (CR, LF, CR LF, LF CR and LF CR CR each end one line, a tab and
// bytes above CR are text, the other control bytes are dropped, a partial
// line left pending goes on a line of its own when the timer fires), and
// the timer runs exactly while a partial line is pending.
#include "editor_world.h"
#include "fuzz_support.h"

#include <QTimer>

#include <fuzzer/FuzzedDataProvider.h>

namespace
{

// The rule said another way: the CR and LF bytes since the last text byte
// (dropped bytes left out) are cut into line ends, longest first; a line
// ends whenever a byte makes that count grow.
int lineEnds(const QByteArray &run)
{
    int count = 0;
    for (qsizetype i = 0; i < run.size(); ++count) {
        if (run.mid(i, 3) == "\n\r\r")
            i += 3;
        else if (run.mid(i, 2) == "\r\n" || run.mid(i, 2) == "\n\r")
            i += 2;
        else
            i += 1;
    }
    return count;
}

struct Model {
    QByteArray text;
    QByteArray pending;
    QByteArray run;

    void add(const QByteArray &block)
    {
        for (const char c : block) {
            const auto b = static_cast<unsigned char>(c);
            if (b > 13 || b == '\t') {
                pending += c;
                run.clear();
            } else if (b == '\r' || b == '\n') {
                const int before = lineEnds(run);
                run += c;
                if (lineEnds(run) > before) {
                    text += pending + '\r';
                    pending.clear();
                }
            }
        }
    }
    void timer()
    {
        text += pending + '\r';
        pending.clear();
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::editorWindow();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    EditorWindow &editor = fuzzsupport::editorWindow();
    // A new receive window: nothing pending, no text, and no line end of
    // the last input half done (a text byte ends it; the timer shows it).
    editor.AddReceivedText(QByteArray("x"));
    editor.TimerTimer();
    editor.SetText(QByteArray());

    FuzzedDataProvider in(data, size);
    Model model;
    while (in.remaining_bytes() > 0) {
        const auto n = in.ConsumeIntegralInRange<std::size_t>(1, 64);
        const bool fire = in.ConsumeBool();
        const std::string bytes = in.ConsumeBytesAsString(n);
        const QByteArray block(bytes.data(), static_cast<qsizetype>(bytes.size()));
        editor.AddReceivedText(block);
        model.add(block);
        FUZZ_CHECK_EQ(!model.pending.isEmpty(), editor.Timer->isActive(),
                      "the timer runs while a partial line is pending");
        if (fire && editor.Timer->isActive()) {
            editor.TimerTimer();
            model.timer();
            FUZZ_CHECK_EQ(false, editor.Timer->isActive(), "the timer stops when it fired");
        }
        FUZZ_CHECK_EQ(model.text, editor.Text(), "received text");
    }
    fuzzsupport::checkNoBoxShown("receiving shows no box");
    return 0;
}
