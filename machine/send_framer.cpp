/*
 * Wraps a program's lines in the bytes a control expects, in two passes. scan() must first see
 * every line: it notes the first problem, where the non-blank lines begin and end, and whether the
 * marks are already there. problem() then tells whether to go on, and frame() takes the same lines
 * in the same order, using those positions to place leader, marks and trailer. frameText() runs
 * both passes over a whole text.
 */
#include "machine/send_framer.h"

#include "machine/eia_code.h"

namespace
{

bool isBlank(const QByteArray &line)
{
    for (const char c : line) {
        // Without the cast a Latin-1 letter above 0x7F could be negative where char is signed and
        // count as blank.
        if (static_cast<unsigned char>(c) > 0x20)
            return false;
    }
    return true;
}

// A line as a mark is looked for: without the blanks around it.
QByteArray bare(const QByteArray &line)
{
    return line.trimmed();
}

QString shown(const QByteArray &line)
{
    constexpr qsizetype kShown = 40;
    QString text = QString::fromLatin1(line.left(kShown));
    if (line.size() > kShown)
        text += QStringLiteral("...");
    return text;
}

} // namespace

SendFramer::SendFramer(const MachineProfile &profile) : profile_(profile)
{
    const SendFraming &f = profile_.send;
    eia_ = profile_.code == CharacterCode::Eia;
    plain_ = !eia_ && f == SendFraming();
    qsizetype cut = 0;
    // `%\r\n` gives the text `%`. A mark that begins with a line end gives empty text, and then no
    // line is taken for it.
    while (cut < f.endMark.size() && f.endMark[cut] != '\r' && f.endMark[cut] != '\n')
        ++cut;
    endMarkText_ = bare(f.endMark.left(cut));
    if (!f.firstLine.isEmpty()) {
        firstLine_.setPattern(f.firstLine);
        if (!firstLine_.isValid())
            problem_ = QStringLiteral("%1: FIRST LINE '%2' is no pattern: %3")
                           .arg(who(), f.firstLine, firstLine_.errorString());
    }
    if (eia_ && problem_.isEmpty()) {
        std::uint8_t code = 0;
        const struct {
            const char *key;
            const QByteArray &bytes;
        } marks[] = {{"START MARK", f.startMark}, {"END MARK", f.endMark}};
        for (const auto &mark : marks) {
            for (const char c : mark.bytes) {
                // CR and LF are let through because append() turns a mark's line end into the EIA
                // end of block.
                if (c != '\r' && c != '\n' && !EiaCode::toEia(c, code)) {
                    problem_ = QStringLiteral("%1: %2 holds '%3', which EIA has no code for")
                                   .arg(who(), QLatin1String(mark.key), QString(QLatin1Char(c)));
                    break;
                }
            }
        }
    }
}

QString SendFramer::who() const
{
    return profile_.name.isEmpty() ? QStringLiteral("preset %1").arg(profile_.preset)
                                   : QStringLiteral("machine %1").arg(profile_.name);
}

void SendFramer::scan(const QByteArray &line)
{
    // Lines count from 1, which leaves 0 to mean that no non-blank line has been seen.
    ++scanned_;
    if (eia_ && problem_.isEmpty()) {
        std::uint8_t code = 0;
        for (const char c : line) {
            if (!EiaCode::toEia(c, code)) {
                problem_ = QStringLiteral("%1: line %2 (\"%3\") holds '%4', which EIA has no "
                                          "code for; nothing was sent")
                               .arg(who())
                               .arg(scanned_)
                               .arg(shown(line), QString(QLatin1Char(c)));
                break;
            }
        }
    }
    if (isBlank(line))
        return;
    if (firstNonBlank_ == 0) {
        firstNonBlank_ = scanned_;
        startPresent_ =
            !profile_.send.startMark.isEmpty() && bare(line) == bare(profile_.send.startMark);
        if (!profile_.send.firstLine.isEmpty() && firstLine_.isValid() && problem_.isEmpty() &&
            !firstLine_.match(QString::fromLatin1(bare(line))).hasMatch())
            problem_ = QStringLiteral("%1: the program's first line, line %2 (\"%3\"), is not "
                                      "the name line the control needs (FIRST LINE %4, e.g. "
                                      "%_N_NAME_MPF); nothing was sent")
                           .arg(who())
                           .arg(scanned_)
                           .arg(shown(line), profile_.send.firstLine);
    }
    // Overwritten at each non-blank line, so after the last scan() both values describe the
    // program's last one.
    lastNonBlank_ = scanned_;
    endPresent_ = !endMarkText_.isEmpty() && bare(line) == endMarkText_;
}

QString SendFramer::problem() const
{
    if (!problem_.isEmpty())
        return problem_;
    // A program of blank lines only is refused just where the blank end is held back, since
    // nothing would be left to send.
    if (!plain_ && lastNonBlank_ == 0 && !profile_.send.sendBlankEnd)
        return QStringLiteral("%1: the program has no lines to send").arg(who());
    return QString();
}

void SendFramer::append(const QByteArray &bytes, QByteArray &wire) const
{
    if (!eia_) {
        wire.append(bytes);
        return;
    }
    std::uint8_t code = 0;
    // For `%\r\n` this writes the code of `%` and one end of block: the CR is passed over because
    // an LF is there. A mark ending in CR alone gets one as well.
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            // A mark's own line end is the EIA end of block, once.
            if (c == '\n' || !bytes.contains('\n'))
                wire.append(static_cast<char>(EiaCode::kEndOfBlock));
        } else if (EiaCode::toEia(c, code)) {
            wire.append(static_cast<char>(code));
        }
    }
}

void SendFramer::appendEndOfBlock(QByteArray &wire) const
{
    if (eia_)
        wire.append(static_cast<char>(EiaCode::kEndOfBlock));
    else
        wire.append(profile_.send.endOfBlock);
}

void SendFramer::frame(const QByteArray &line, QByteArray &wire, qsizetype &lead)
{
    const SendFraming &f = profile_.send;
    const qsizetype before = wire.size();
    ++framed_;
    // The last line that goes out: the last non-blank one, or the file's
    // last when its blank end goes too.
    const qint64 last = f.sendBlankEnd ? scanned_ : lastNonBlank_;
    // Leader and start mark go out with the first line, even a blank one. `lead` tells the caller
    // how many bytes stand before the line itself and is 0 for later lines.
    if (framed_ == 1) {
        wire.append(QByteArray(f.leaderNuls, '\0'));
        if (!f.startMark.isEmpty() && !startPresent_) {
            append(f.startMark, wire);
            appendEndOfBlock(wire);
        }
    }
    lead = wire.size() - before;
    // With five lines, the last two blank and held back, `last` is 3 and calls 4 and 5 add
    // nothing.
    if (framed_ > last)
        return;
    // The program's own mark line is replaced by the mark only when no blank lines follow it on
    // the wire.
    const bool endsAsMark = framed_ == lastNonBlank_ && endPresent_ && last == lastNonBlank_;
    if (endsAsMark) {
        // No end of block here: the mark brings its own line end or, like a bare `%`, none.
        append(f.endMark, wire);
    } else {
        append(line, wire);
        appendEndOfBlock(wire);
    }
    if (framed_ == last) {
        if (!f.endMark.isEmpty() && !endsAsMark)
            append(f.endMark, wire);
        wire.append(QByteArray(f.trailerNuls, '\0'));
        // Written byte for byte, without passing through append().
        wire.append(f.trailer);
    }
}

QByteArray SendFramer::frameText(const MachineProfile &profile, const QByteArray &editorText,
                                 QString &problem)
{
    // The lines a send takes from an editor holding the text: split at
    // CR, the part after the last CR the last line.
    QList<QByteArray> lines = editorText.split('\r');
    // The editor gives its last line without trailing blanks.
    QByteArray &lastLine = lines.last();
    // split() gives at least one part, even for empty text, so there is a last line to trim.
    // `A\rB\r` gives three lines, the third empty.
    qsizetype keep = lastLine.size();
    while (keep > 0 && static_cast<unsigned char>(lastLine.at(keep - 1)) <= 32)
        --keep;
    lastLine.truncate(keep);
    SendFramer framer(profile);
    // Every line is scanned before the first is framed, because frame() needs the position of the
    // last one.
    for (const QByteArray &line : lines)
        framer.scan(line);
    problem = framer.problem();
    // A problem yields no bytes at all, not the part before the bad line.
    if (!problem.isEmpty())
        return {};
    QByteArray wire;
    qsizetype lead = 0;
    for (const QByteArray &line : lines)
        framer.frame(line, wire, lead);
    return wire;
}
