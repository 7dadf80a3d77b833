// Received bytes in arbitrary blocks, with the partial-line timer firing at
// arbitrary moments: the editor gets exactly the lines the receive rule
// gives (a CR completes a line, bytes 0 to 12 are dropped, a partial line
// left pending goes on a line of its own when the timer fires), and the
// timer runs exactly while a partial line is pending.
#include "editor_world.h"
#include "fuzz_support.h"

#include <QTimer>

#include <fuzzer/FuzzedDataProvider.h>

namespace
{

struct Model {
    QByteArray text;
    QByteArray pending;

    void add(const QByteArray &block)
    {
        QByteArray current;
        for (const char c : block) {
            const auto b = static_cast<unsigned char>(c);
            if (b == 13) {
                text += pending + current + '\r';
                pending.clear();
                current.clear();
            } else if (b > 13) {
                current += c;
            }
        }
        pending += current;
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
    TInputWin &editor = fuzzsupport::editorWindow();
    // A new receive window: nothing pending, no text.
    if (editor.Timer->isActive())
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
