/*
 * Turns the machines' live states and the audit log's events into the snapshots the status page
 * reads. note() keeps the latest transfer and error of a machine in its Track; publish() joins
 * these with the state it is given, works out link time, speed and time left, and hands the board
 * a new snapshot only when the machines differ from the last one's. Both use the same map of
 * Tracks, keyed by the machine's name, without a lock, so they must be called from one thread.
 */
#include "dnc/status_publisher.h"

#include "line/line_settings.h"
#include "machine/machine_profile.h"

#include <QJsonArray>

#include <algorithm>

namespace
{

QString endName(ProgramEnd end)
{
    switch (end) {
    case ProgramEnd::QuietTime:
        return QStringLiteral("quiet time");
    case ProgramEnd::Percent:
        return QStringLiteral("%");
    case ProgramEnd::Etx:
        return QStringLiteral("ETX");
    case ProgramEnd::DoublePercent:
        return QStringLiteral("%%");
    }
    return QString();
}

// A failed transfer, or a comparison whose result is "not found", also passes isError(), so one
// record can fill both summaries of a machine.
bool isTransfer(AuditEvent e)
{
    return e == AuditEvent::Sent || e == AuditEvent::Stored || e == AuditEvent::Failed ||
           e == AuditEvent::Compare;
}

// Whether an event is an error can depend on its result: a Sent counts with any result but "ok", a
// Request or Compare only with "not found". There is no default case, so a compiler that warns of
// unhandled enumerators can point here when an event is added.
bool isError(const AuditRecord &r)
{
    switch (r.event) {
    case AuditEvent::Lost:
    case AuditEvent::Refused:
    case AuditEvent::Failed:
        return true;
    case AuditEvent::Sent:
        return r.result != u"ok";
    case AuditEvent::Request:
    case AuditEvent::Compare:
        return r.result == u"not found";
    case AuditEvent::Received:
    case AuditEvent::Stored:
    case AuditEvent::Backup:
    case AuditEvent::Reconnected:
        break;
    }
    return false;
}

} // namespace

StatusPublisher::StatusPublisher(StatusBoard &board)
    : board_(board), started_(QDateTime::currentDateTimeUtc())
{
}

QJsonObject StatusPublisher::profileJson(const ServedMachine &m)
{
    static const char *const parities[] = {"none", "odd", "even", "mark", "space"};
    static const char *const stopBits[] = {"1", "1.5", "2"};
    const LineSettings &l = m.profile.line;
    QJsonObject line;
    line.insert(QStringLiteral("baud"), qint64(LineRates::rateOf(l.baudOrdinal)));
    // The ordinals index the tables above, so parity 2 shows "even"; one outside its table shows
    // "?" instead of reading past the end.
    line.insert(QStringLiteral("parity"),
                l.parityOrdinal >= 0 && l.parityOrdinal < 5 ? parities[l.parityOrdinal] : "?");
    // Ordinals start at 4 data bits, so ordinal 4 gives 8.
    line.insert(QStringLiteral("dataBits"), l.dataBitsOrdinal + 4);
    line.insert(QStringLiteral("stopBits"), l.stopBitsOrdinal >= 0 && l.stopBitsOrdinal < 3
                                                ? stopBits[l.stopBitsOrdinal]
                                                : "?");
    line.insert(QStringLiteral("handshake"), l.rtsCts && l.xonXoff ? QStringLiteral("both")
                                             : l.rtsCts            ? QStringLiteral("RTS/CTS")
                                             : l.xonXoff           ? QStringLiteral("XON/XOFF")
                                                                   : QStringLiteral("none"));
    const SendFraming &s = m.profile.send;
    QJsonObject send;
    send.insert(QStringLiteral("leaderNuls"), s.leaderNuls);
    send.insert(QStringLiteral("startMark"), WireText::spelled(s.startMark));
    send.insert(QStringLiteral("endOfBlock"), WireText::spelled(s.endOfBlock));
    send.insert(QStringLiteral("endMark"), WireText::spelled(s.endMark));
    send.insert(QStringLiteral("trailerNuls"), s.trailerNuls);
    send.insert(QStringLiteral("trailer"), WireText::spelled(s.trailer));
    send.insert(QStringLiteral("waitForXon"), s.waitForXon);
    const ReceiveFraming &r = m.profile.receive;
    QJsonObject receive;
    receive.insert(QStringLiteral("endOfBlock"), WireText::spelled(r.endOfBlock));
    receive.insert(QStringLiteral("end"), endName(r.end));
    receive.insert(QStringLiteral("quietSeconds"), r.quietSeconds);
    QJsonObject o;
    o.insert(QStringLiteral("preset"), m.profile.preset);
    o.insert(QStringLiteral("port"), m.portPath);
    o.insert(QStringLiteral("mode"), serveModeName(m.mode));
    o.insert(QStringLiteral("code"),
             m.profile.code == CharacterCode::Eia ? QStringLiteral("EIA") : QStringLiteral("ISO"));
    o.insert(QStringLiteral("folder"), m.profile.folder);
    o.insert(QStringLiteral("receiveFolder"), m.storeFolder());
    o.insert(QStringLiteral("extensions"), QJsonArray::fromStringList(m.profile.extensions));
    o.insert(QStringLiteral("requestDelayMs"), m.requestDelayMs);
    o.insert(QStringLiteral("reply"), m.reply);
    o.insert(QStringLiteral("line"), line);
    o.insert(QStringLiteral("send"), send);
    o.insert(QStringLiteral("receive"), receive);
    return o;
}

// An event may come before the machine's first publish(): its Track is then made here, with `seen`
// still false.
void StatusPublisher::note(const AuditRecord &record)
{
    if (record.machine.isEmpty())
        return;
    Track &t = tracks_[record.machine];
    if (isTransfer(record.event))
        t.lastTransfer = TransferSummary{auditEventName(record.event), record.file, record.result,
                                         record.time, record.bytes};
    if (isError(record))
        t.lastError = ErrorSummary{record.time, auditEventName(record.event),
                                   record.detail.isEmpty() ? record.result : record.detail};
}

void StatusPublisher::publish(
    const std::vector<std::pair<const ServedMachine *, MachineState>> &machines, qint64 clockMs)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto next = std::make_shared<StatusSnapshot>();
    next->started = started_;
    next->machines.reserve(machines.size());
    for (const auto &[served, state] : machines) {
        Track &t = tracks_[served->profile.name];
        MachineSnapshot m;
        m.name = served->profile.name;
        m.preset = served->profile.preset;
        m.port = served->portPath;
        m.mode = serveModeName(served->mode);
        m.connected = state.activity != MachineState::Activity::Lost;
        // The link time moves only when the machine is first seen or its connection flips, so
        // going from idle to sending does not restart it.
        if (!t.seen || t.connected != m.connected) {
            t.seen = true;
            t.connected = m.connected;
            t.linkSince = m.connected ? now : state.since;
        }
        m.since = t.linkSince;
        m.state = activityName(state.activity);
        m.detail = state.detail;
        const bool sending = state.activity == MachineState::Activity::Sending;
        const bool receiving = state.activity == MachineState::Activity::Receiving;
        if (sending) {
            m.program = state.file;
            m.line = state.line;
            m.lines = state.lines;
            m.totalBytes = state.totalBytes;
        }
        if (sending || receiving) {
            m.bytes = state.bytes;
            // The state's `since` is part of the key, so sending the same program again starts
            // with fresh samples, not with the byte counts of the run before.
            const QString transfer =
                m.state + u'\n' + m.program + u'\n' + state.since.toString(Qt::ISODateWithMs);
            if (transfer != t.transfer) {
                t.transfer = transfer;
                t.samples.clear();
            }
            if (t.samples.empty() || t.samples.back().first != clockMs)
                t.samples.emplace_back(clockMs, state.bytes);
            // The oldest sample goes once the next one alone spans the window. With samples at 0,
            // 1000 and 6000 ms and the clock at 6000, 6000 - 1000 reaches 5000, so the one at 0 is
            // dropped and the speed is measured over 5000 ms.
            while (t.samples.size() > 2 && clockMs - t.samples[1].first >= kRateWindowMs)
                t.samples.pop_front();
            const qint64 spanMs = clockMs - t.samples.front().first;
            if (spanMs >= kRateMinimumMs) {
                const double cps =
                    double(state.bytes - t.samples.front().second) * 1000.0 / double(spanMs);
                // A byte count that fell shows as 0. The test below uses the unclamped value,
                // which keeps zero out of the division: at 500 characters a second with 4000 of
                // 10000 bytes sent, 12 seconds are left.
                m.cps = std::max(0.0, cps);
                if (sending && cps > 0 && m.totalBytes >= m.bytes)
                    m.secondsLeft = double(m.totalBytes - m.bytes) / cps;
            }
        } else {
            t.transfer.clear();
            t.samples.clear();
        }
        m.lastTransfer = t.lastTransfer;
        m.lastError = t.lastError;
        // The JSON is built again only when the settings differ from those it was made from. The
        // isEmpty() test covers a new Track, for which no profile was made yet.
        if (t.profile.isEmpty() || !(t.profileOf == *served)) {
            t.profileOf = *served;
            t.profile = profileJson(*served);
        }
        m.profile = t.profile;
        m.folder = served->profile.folder;
        m.failedFolder = served->storeFolder() + QStringLiteral("/failed");
        next->machines.push_back(std::move(m));
    }
    // Forget machines no longer served, but keep what a machine did while
    // it is (its last transfer survives a change of its settings).
    std::erase_if(tracks_, [&](const auto &t) {
        return std::none_of(machines.begin(), machines.end(),
                            [&](const auto &m) { return m.first->profile.name == t.first; });
    });
    // When the machines are equal nothing is published, so readers keep the old snapshot and its
    // generation. The first one published gets 1, above the 0 of the board's empty snapshot.
    const bool same = last_ && last_->machines == next->machines;
    next->generation = last_ ? last_->generation + (same ? 0 : 1) : 1;
    if (same)
        return;
    last_ = next;
    board_.publish(std::move(next));
}
