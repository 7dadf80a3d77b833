// A monitor window fed arbitrary bytes in arbitrary blocks. Lines end at
// their bytes whatever the blocks (a byte not shown as itself ends one, CR
// LF being one line end), so each window is checked against that rule
// worked out here on its own: every byte shown once, in order, counted and
// logged. Two windows fed the
// same blocks, one brought up to date after every block and one only now and
// then, must end up showing exactly the same text box and counters: the
// batching of the display may change when the screen is updated, never what
// it shows.
#include "fuzz_support.h"

#include "monitor/monitor_window.h"
#include "settings/startup_paths.h"
#include "widgets/flat_button.h"
#include "widgets/flat_memo.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QTextBlock>
#include <QTextDocument>

#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <vector>

namespace
{

constexpr qint64 kNow = 1735135402000;

QString rendering(unsigned char b)
{
    static const char *const names[28] = {"NULL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK",
                                          "BEL",  "BS",  "HT",  "LF",  "VT",  "FF",  "CR",
                                          "SO",   "SI",  "DLE", "DC1", "DC2", "DC3", "DC4",
                                          "NAK",  "SYN", "ETB", "CAN", "EM",  "SUB", "ESC"};
    const QString hex = QString::asprintf("%02X", b);
    if (b < 28)
        return QStringLiteral("[$") + hex + QLatin1Char('-') + QLatin1String(names[b]) +
               QLatin1Char(']');
    if (b < 128)
        return QString(QChar(b));
    return QStringLiteral("[$") + hex + QLatin1Char(']');
}

struct Expected {
    QByteArray log; // every completed line with CR LF
    QString current;
    int lines = 0;
    // A line that ended on the stream's last byte, a CR, is logged once the
    // next byte or the save comes: its entry, still at the end of `log`.
    qsizetype held = 0;
};

Expected model(const QByteArray &stream, const QString &stamp)
{
    Expected e;
    for (qsizetype i = 0; i < stream.size(); ++i) {
        const auto b = static_cast<unsigned char>(stream[i]);
        if (e.current.isEmpty())
            e.current = stamp;
        e.current += rendering(b);
        if (b >= 28 && b <= 127)
            continue;
        if (b == 0x0D && i + 1 < stream.size() && stream[i + 1] == '\n')
            continue;
        const QByteArray entry = e.current.toLatin1() + "\r\n";
        e.log += entry;
        e.held = b == 0x0D && i + 1 == stream.size() ? entry.size() : 0;
        e.current.clear();
        ++e.lines;
    }
    return e;
}

QStringList memoLines(MonitorWindow &monitor)
{
    monitor.FlushDisplay();
    QStringList lines;
    const QTextDocument *doc = monitor.Memo->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        lines << b.text();
    return lines;
}

QByteArray fileBytes(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Three windows made once for the whole run (a window costs far more than an
// input) and brought back to the state of a new one before every input.
struct World {
    std::unique_ptr<StartupPaths> startupPaths;
    std::unique_ptr<QMdiArea> area;
    std::unique_ptr<MonitorWindow> eager, batched, bytewise;
    QString stamp;
};

std::unique_ptr<MonitorWindow> makeMonitor(QMdiArea *area)
{
    auto m = std::make_unique<MonitorWindow>(area);
    m->Clock = [] { return kNow; };
    return m;
}

// Made once and never destroyed: Qt objects must not outlive the application
// object, and libFuzzer leaves through exit().
World &world()
{
    static World &w = *new World;
    if (!w.area) {
        fuzzsupport::ensureApplication();
        // The settings file (window placement) sits in the current folder.
        QDir::setCurrent(fuzzsupport::scratchDir());
        w.startupPaths =
            std::make_unique<StartupPaths>(fuzzsupport::scratchDir() + QStringLiteral("/kescomm"));
        w.area = std::make_unique<QMdiArea>();
        w.area->resize(1000, 700);
        w.area->show();
        // Shown, so the windows lay out as on a screen, but never painted:
        // the checks read the text box and the counters, and Stop's save
        // runs the event loop, where painting three windows cost half of
        // every input.
        w.area->setUpdatesEnabled(false);
        w.eager = makeMonitor(w.area.get());
        w.batched = makeMonitor(w.area.get());
        w.bytewise = makeMonitor(w.area.get());
        w.stamp = TimeStampText().stamp(kNow);
    }
    return w;
}

// As new, and logging to `logName` in the scratch folder.
void renew(MonitorWindow &m, const QString &logName)
{
    // A control byte ends what the last input left open (an LF after its
    // final CR would still belong to that line) and leaves no line
    // collecting; Stop, with logging off, starts the count anew. The
    // counters text keeps the count of the last line through a Stop, so
    // that line is counted from nought in every window: the last input
    // stopped some windows and not others.
    m.LogFileName.clear();
    m.StopClick();
    m.AddReceivedData(QByteArray(1, '\x01'));
    m.StopClick();
    m.FlushDisplay();
    m.Memo->clear();
    m.LogLines = LogSpool(fuzzsupport::scratchDir() + QStringLiteral("/cache"));
    m.PauseButt->setChecked(false);
    m.LogFileName = fuzzsupport::scratchDir() + QLatin1Char('/') + logName;
}

void checkAgainstModel(MonitorWindow &m, const Expected &e, const char *which)
{
    FUZZ_CHECK_EQ(e.log.chopped(e.held), m.LogLines.bytes(), which);
    FUZZ_CHECK_EQ(e.current, m.CurrentLine(), which);
    FUZZ_CHECK_EQ(e.lines, m.ReceivedCount(), which);
    FUZZ_CHECK_EQ(e.lines - (e.held > 0 ? 1 : 0), m.LogLines.count(), which);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    world();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Each step: a block of 1 to 64 bytes, whether the second window is
    // brought up to date after it, and whether Pause flips before it.
    struct Step {
        QByteArray block;
        bool flush;
        bool togglePause;
    };
    std::vector<Step> steps;
    QByteArray stream;
    while (in.remaining_bytes() > 0) {
        const auto n = in.ConsumeIntegralInRange<std::size_t>(1, 64);
        const std::uint8_t flags = in.ConsumeIntegral<std::uint8_t>();
        const std::string bytes = in.ConsumeBytesAsString(n);
        if (bytes.empty())
            break;
        steps.push_back({QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                         (flags & 1) != 0, (flags & 0x0E) == 0x0E});
        stream += steps.back().block;
    }

    World &w = world();
    const QString stamp = w.stamp;
    MonitorWindow *eager = w.eager.get();
    MonitorWindow *batched = w.batched.get();
    MonitorWindow *bytewise = w.bytewise.get();
    renew(*eager, QStringLiteral("eager.txt"));
    renew(*batched, QStringLiteral("batched.txt"));
    renew(*bytewise, QStringLiteral("bytewise.txt"));

    for (const Step &s : steps) {
        if (s.togglePause) {
            eager->PauseButt->setChecked(!eager->PauseButt->isChecked());
            batched->PauseButt->setChecked(!batched->PauseButt->isChecked());
        }
        eager->AddReceivedData(s.block);
        eager->FlushDisplay();
        batched->AddReceivedData(s.block);
        if (s.flush)
            batched->FlushDisplay();
    }
    for (const char c : stream)
        bytewise->AddReceivedData(QByteArray(1, c));

    const Expected byBlock = model(stream, stamp);
    const Expected byByte = byBlock;
    checkAgainstModel(*eager, byBlock, "window fed blocks follows the line rule");
    checkAgainstModel(*batched, byBlock, "batched window follows the line rule");
    checkAgainstModel(*bytewise, byByte, "window fed bytes follows the line rule");

    FUZZ_CHECK_EQ(memoLines(*eager).join(QLatin1Char('\n')),
                  memoLines(*batched).join(QLatin1Char('\n')),
                  "batched display shows what the eager one shows");
    FUZZ_CHECK_EQ(eager->Lines->text(), batched->Lines->text(), "same counter text");
    const int shown = static_cast<int>(memoLines(*bytewise).size());
    if (shown > MonitorWindow::MaxMemoLines + 1)
        fuzzsupport::fail("the text box stays within its line limit", "<= 501",
                          QByteArray::number(shown));

    // Stop saves the log of a logging window: the file holds every line.
    const QString eagerLog = eager->LogFileName;
    const QString bytewiseLog = bytewise->LogFileName;
    eager->StopClick();
    bytewise->StopClick();
    FUZZ_CHECK_EQ(byBlock.log, fileBytes(eagerLog), "saved log of the block-fed window");
    FUZZ_CHECK_EQ(byByte.log, fileBytes(bytewiseLog), "saved log of the byte-fed window");
    QFile::remove(eagerLog);
    QFile::remove(bytewiseLog);
    return 0;
}
