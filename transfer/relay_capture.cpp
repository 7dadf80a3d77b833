#include "transfer/relay_capture.h"

#include "devices/comm_device.h"
#include "os/app_error.h"
#include "os/detached_writer.h"
#include "os/error_text.h"
#include "serial/read_tap.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// The writer gathers records for up to this long, or this many bytes,
// before it writes: ten batches a second however busy the lines, instead of
// one per read. Each batch is a wake-up of this thread and a round trip to
// the writer process per file; what a killed program loses is what had not
// been handed over yet, at most this long of traffic.
constexpr auto kGatherTime = std::chrono::milliseconds(100);
constexpr std::size_t kGatherBytes = 256 << 10;

const char *const kDirection[2] = {"1>2", "2>1"};
const char *const kBinName[2] = {"first.bin", "second.bin"};

enum class Kind : std::uint8_t { Data, LineErrors, Port, Modem };

struct Record {
    std::int64_t us;
    int side;
    Kind kind;
    std::uint32_t value;  // error word, the PortEvent, or modem lines | changed << 8
    std::int64_t offset;  // data: where it starts in its .bin file; modem: pulses
    std::size_t at, size; // data: its bytes in the batch's arena
};

QString systemReason(int err)
{
    return systemErrorText(err);
}

void appendLineErrors(QByteArray &out, std::uint32_t errors)
{
    if (errors == 0) {
        out += " line-event";
        return;
    }
    const struct {
        std::uint32_t bit;
        const char *name;
    } names[] = {{CE_FRAME, "framing-error"},
                 {CE_RXPARITY, "parity-error"},
                 {CE_OVERRUN, "overrun"},
                 {CE_RXOVER, "buffer-overflow"},
                 {CE_BREAK, "break"}};
    std::uint32_t rest = errors;
    for (const auto &n : names) {
        if (errors & n.bit) {
            out += ' ';
            out += n.name;
            rest &= ~n.bit;
        }
    }
    if (rest)
        out += " error-0x" + QByteArray::number(rest, 16);
}

// " modem-lines cts=on dsr=off dcd=on ri=off changed=cts pulses=2": the
// lines as they are, which of them changed since the last record, and how
// many changes came and went unseen in between.
void appendModemLines(QByteArray &out, std::uint32_t value, std::int64_t pulses)
{
    const std::uint32_t lines = value & 0xFF, changed = value >> 8;
    const struct {
        std::uint32_t bit;
        const char *name;
    } names[] = {{MS_CTS_ON, "cts"}, {MS_DSR_ON, "dsr"}, {MS_RLSD_ON, "dcd"}, {MS_RING_ON, "ri"}};
    out += " modem-lines";
    for (const auto &n : names) {
        out += ' ';
        out += n.name;
        out += (lines & n.bit) ? "=on" : "=off";
    }
    if (changed) {
        out += " changed=";
        bool first = true;
        for (const auto &n : names) {
            if (!(changed & n.bit))
                continue;
            if (!first)
                out += ',';
            out += n.name;
            first = false;
        }
    }
    if (pulses > 0)
        out += " pulses=" + QByteArray::number(static_cast<qlonglong>(pulses));
}

const char *portEventName(std::uint32_t event)
{
    switch (static_cast<PortEvent>(event)) {
    case PortEvent::Opened:
        return " port-opened";
    case PortEvent::Open:
        return " port-open";
    case PortEvent::Lost:
        return " port-lost";
    case PortEvent::Closed:
        return " port-closed";
    }
    return " port-event";
}

} // namespace

// What the taps, the writer thread and the capture share.
struct RelayCapture::Core {
    Core(std::size_t queueBudget) : budget(queueBudget) {}

    const std::size_t budget;
    Clock::time_point start = Clock::now();

    std::mutex mutex;
    std::condition_variable wake;
    // Records and their bytes not yet taken by the writer, in time order.
    std::vector<Record> queue;
    QByteArray arena;
    // Received bytes queued or being written.
    std::size_t pending = 0;
    std::int64_t nextOffset[2] = {0, 0};
    bool taking = true; // false: nothing more is queued
    bool endAsked = false;
    QString failure; // why it ended by itself; empty while it has not

    // The writer's alone while it runs. The files are written through a
    // process of our own, so a kill never leaves half a record.
    QFile bin[2];
    QFile timeline;
    std::unique_ptr<DetachedWriter> out;
    std::int64_t sizes[3] = {0, 0, 0}; // first.bin, second.bin, timeline.txt
    std::atomic<std::int64_t> held[2] = {0, 0};
    std::atomic<bool> finished{false};
    std::thread writer;

    // On the caller's thread, under the lock: the time is taken in queue
    // order, so records of both readers come out sorted.
    void add(Side side, Kind kind, std::uint32_t value, const std::uint8_t *bytes,
             std::size_t count, std::int64_t extra = 0) noexcept
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (!taking)
            return;
        if (kind == Kind::Data && pending + count > budget) {
            taking = false;
            failure = QStringLiteral("the disk could not keep up");
            wake.notify_one();
            return;
        }
        try {
            Record r{
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count(),
                side,
                kind,
                value,
                extra,
                0,
                0};
            if (kind == Kind::Data) {
                r.offset = nextOffset[side];
                r.at = static_cast<std::size_t>(arena.size());
                r.size = count;
                arena.append(reinterpret_cast<const char *>(bytes), qsizetype(count));
                nextOffset[side] += std::int64_t(count);
                pending += count;
            }
            queue.push_back(r);
        } catch (...) {
            taking = false;
            failure = QStringLiteral("out of memory");
        }
        // The writer waits for a first record, then for a full gathering.
        if (queue.size() == 1 || pending >= kGatherBytes || !taking)
            wake.notify_one();
    }

    void run(RelayCapture *owner);
    bool writeBatch(const std::vector<Record> &batch, const QByteArray &bytes, QString &why);
    bool appendWhole(int file, const QByteArray &bytes, QString &why);
    bool writePiece(const std::vector<Record> &batch, std::size_t from, std::size_t to,
                    const QByteArray &bytes, QString &why);
};

namespace
{

class CaptureTap final : public ReadTap
{
public:
    CaptureTap(std::shared_ptr<RelayCapture::Core> core, RelayCapture::Side side)
        : core_(std::move(core)), side_(side)
    {
    }
    void received(const std::uint8_t *bytes, std::size_t count) noexcept override
    {
        if (count > 0)
            core_->add(side_, Kind::Data, 0, bytes, count);
    }
    void lineErrors(std::uint32_t errors) noexcept override
    {
        core_->add(side_, Kind::LineErrors, errors, nullptr, 0);
    }
    void portEvent(PortEvent event) noexcept override
    {
        core_->add(side_, Kind::Port, static_cast<std::uint32_t>(event), nullptr, 0);
    }
    void modemLines(std::uint32_t lines, std::uint32_t changed,
                    std::uint64_t pulses) noexcept override
    {
        core_->add(side_, Kind::Modem, (lines & 0xFF) | ((changed & 0xFF) << 8), nullptr, 0,
                   static_cast<std::int64_t>(std::min<std::uint64_t>(pulses, INT64_MAX)));
    }

private:
    std::shared_ptr<RelayCapture::Core> core_;
    RelayCapture::Side side_;
};

} // namespace

bool RelayCapture::Core::writeBatch(const std::vector<Record> &batch, const QByteArray &bytes,
                                    QString &why)
{
    // In pieces of a few hundred records: a disk that fills up loses the
    // last piece, not the whole of what had queued.
    constexpr std::size_t kPieceText = 256 << 10;
    std::size_t from = 0;
    while (from < batch.size()) {
        std::size_t to = from, text = 0;
        while (to < batch.size() && (to == from || text + 64 + 3 * batch[to].size <= kPieceText))
            text += 64 + 3 * batch[to++].size;
        if (!writePiece(batch, from, to, bytes, why))
            return false;
        from = to;
    }
    return true;
}

bool RelayCapture::Core::writePiece(const std::vector<Record> &batch, std::size_t from,
                                    std::size_t to, const QByteArray &bytes, QString &why)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray bins[2];
    QByteArray text;
    std::size_t textSize = 0;
    for (std::size_t i = from; i < to; ++i)
        textSize += 64 + 3 * batch[i].size;
    text.reserve(qsizetype(textSize));
    char number[32];
    for (std::size_t i = from; i < to; ++i) {
        const Record &r = batch[i];
        std::snprintf(number, sizeof number, "%012lld ", static_cast<long long>(r.us));
        text += number;
        text += kDirection[r.side];
        switch (r.kind) {
        case Kind::Data: {
            const char *data = bytes.constData() + r.at;
            bins[r.side].append(data, qsizetype(r.size));
            std::snprintf(number, sizeof number, " data %zu @%lld ", r.size,
                          static_cast<long long>(r.offset));
            text += number;
            const qsizetype at = text.size();
            text.resize(at + qsizetype(2 * r.size + 3 + r.size));
            char *put = text.data() + at;
            for (std::size_t k = 0; k < r.size; ++k) {
                const auto b = static_cast<unsigned char>(data[k]);
                *put++ = hex[b >> 4];
                *put++ = hex[b & 15];
            }
            *put++ = ' ';
            *put++ = '|';
            for (std::size_t k = 0; k < r.size; ++k) {
                const auto b = static_cast<unsigned char>(data[k]);
                *put++ = (b >= 0x20 && b < 0x7f) ? char(b) : '.';
            }
            *put++ = '|';
            break;
        }
        case Kind::LineErrors:
            text += " event";
            appendLineErrors(text, r.value);
            break;
        case Kind::Port:
            text += " event";
            text += portEventName(r.value);
            break;
        case Kind::Modem:
            text += " event";
            appendModemLines(text, r.value, r.offset);
            break;
        }
        text += '\n';
    }
    // The bytes before the lines that point at them. A batch goes in whole
    // or not at all: a failed write cuts every file back to where the batch
    // began, so the timeline and the .bin files still agree.
    const QByteArray *parts[3] = {&bins[0], &bins[1], &text};
    for (int f = 0; f < 3; ++f) {
        if (!appendWhole(f, *parts[f], why)) {
            for (int k = 0; k < f; ++k) {
                sizes[k] -= parts[k]->size();
                out->truncate(k, sizes[k]);
            }
            return false;
        }
    }
    held[0] += bins[0].size();
    held[1] += bins[1].size();
    return true;
}

bool RelayCapture::Core::appendWhole(int file, const QByteArray &bytes, QString &why)
{
    if (bytes.isEmpty())
        return true;
    const int err = out->append(file, bytes.constData(), std::size_t(bytes.size()));
    if (err != 0) {
        why = systemReason(err);
        return false;
    }
    sizes[file] += bytes.size();
    return true;
}

void RelayCapture::Core::run(RelayCapture *owner)
{
    std::vector<Record> batch;
    QByteArray bytes;
    QString why;
    for (;;) {
        std::size_t batchBytes = 0;
        bool last = false;
        {
            std::unique_lock<std::mutex> hold(mutex);
            wake.wait(hold, [&] { return !queue.empty() || endAsked || !taking; });
            wake.wait_for(hold, kGatherTime,
                          [&] { return pending >= kGatherBytes || endAsked || !taking; });
            batch.swap(queue);
            queue.clear();
            bytes.swap(arena);
            arena.resize(0);
            for (const Record &r : batch)
                batchBytes += r.size;
            // Nothing more comes once taking has stopped; what was queued
            // until then is in this batch.
            last = !taking || endAsked;
            if (last)
                taking = false;
        }
        const bool ok = writeBatch(batch, bytes, why);
        batch.clear();
        {
            std::lock_guard<std::mutex> hold(mutex);
            pending -= batchBytes;
            if (!ok) {
                taking = false;
                failure = why;
                last = true;
            }
        }
        if (last)
            break;
    }
    // The writer process syncs and closes its side of the files.
    out->finish();
    for (QFile *f : {&bin[0], &bin[1], &timeline})
        f->close();
    QString message;
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (!endAsked && !failure.isEmpty()) {
            const std::int64_t a = held[0], b = held[1];
            message = QStringLiteral("The relay capture in %1 has ended: %2. It holds %3 bytes: %4 "
                                     "from the First port and %5 from the Second.")
                          .arg(QDir::toNativeSeparators(owner->folder_), failure)
                          .arg(a + b)
                          .arg(a)
                          .arg(b);
        }
    }
    finished = true;
    if (!message.isEmpty()) {
        QMetaObject::invokeMethod(
            owner,
            [owner, message] {
                if (owner->OnFailed)
                    owner->OnFailed(message);
            },
            Qt::QueuedConnection);
    }
}

RelayCapture::RelayCapture(const QString &folder, std::size_t queueBudget, QObject *parent)
    : QObject(parent), folder_(QDir(folder).absolutePath()),
      core_(std::make_shared<Core>(queueBudget))
{
    const QString message =
        QStringLiteral("Cannot capture to ") + QDir::toNativeSeparators(folder_);
    if (!QDir(folder_).exists())
        throw AppError(message, QStringLiteral("The folder does not exist."));
    Core &c = *core_;
    const QDir dir(folder_);
    for (int side = 0; side < 2; ++side)
        c.bin[side].setFileName(dir.filePath(QString::fromLatin1(kBinName[side])));
    c.timeline.setFileName(dir.filePath(QStringLiteral("timeline.txt")));
    for (QFile *f : {&c.bin[0], &c.bin[1], &c.timeline}) {
        if (!f->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw AppError(message, f->fileName() + QStringLiteral(": ") + f->errorString());
    }
    const QByteArray header =
        "# kescomm relay capture, started " +
        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1() +
        "\n"
        "# <microseconds since the start, monotonic> <1>2: First port, 2>1: Second port>\n"
        "#   data <count> @<offset in first.bin or second.bin> <hex> |<printable>|\n"
        "#   event <name>...\n";
    try {
        c.out = std::make_unique<DetachedWriter>(
            std::vector<int>{c.bin[0].handle(), c.bin[1].handle(), c.timeline.handle()});
    } catch (const std::system_error &e) {
        throw AppError(message, QString::fromLocal8Bit(e.what()));
    }
    QString why;
    if (!c.appendWhole(2, header, why))
        throw AppError(message, why);
    c.start = Clock::now();
    for (int side = 0; side < 2; ++side)
        taps_[side] = std::make_shared<CaptureTap>(core_, Side(side));
    try {
        c.writer = std::thread([this] { core_->run(this); });
    } catch (const std::system_error &e) {
        throw AppError(message, QString::fromLocal8Bit(e.what()));
    }
}

RelayCapture::~RelayCapture()
{
    end();
}

std::shared_ptr<ReadTap> RelayCapture::tap(Side side) const
{
    return taps_[side];
}

void RelayCapture::end()
{
    {
        std::lock_guard<std::mutex> hold(core_->mutex);
        core_->endAsked = true;
        core_->wake.notify_one();
    }
    if (core_->writer.joinable())
        core_->writer.join();
}

bool RelayCapture::ended() const
{
    return core_->finished;
}

std::int64_t RelayCapture::held(Side side) const
{
    return core_->held[side];
}

int RelayCapture::writerPid() const
{
    return core_->out ? core_->out->childPid() : -1;
}

#include "moc_relay_capture.cpp"
