#pragma once
// A program as a machine's control takes it on the wire: its leader, its
// start mark when the program lacks one, each line with the machine's end
// of block, its end mark when missing and its trailer, in ISO or EIA.
//
// A send reads the program twice. The first pass (scan) finds its first
// and last non-blank lines, so the marks are added only where the program
// has none, and whether the framing can carry it at all: an EIA control
// and a character EIA lacks, a first line the control requires. Nothing
// goes on the wire before the whole program has passed the check. The
// second pass (frame) gives each line's wire bytes, the leader and start
// mark with the first, the end mark and trailer with the last: they are no
// program lines of their own, so a send's count of lines stays the file's.
//
// The generic profile is plain: every line with CR LF, nothing before or
// after, no scan needed; a send takes its fast way then.
#include "machine/machine_profile.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

class SendFramer
{
public:
    explicit SendFramer(const MachineProfile &profile);

    // Every line followed by CR LF and nothing else: no scan is needed.
    bool plain() const { return plain_; }

    // First pass: the program's lines in order (without line ends), the
    // last one included.
    void scan(const QByteArray &line);
    // After the scan: empty when the program can be sent, else why not,
    // naming the machine and the line or the field.
    QString problem() const;

    // Second pass, line by line in the same order: appends the wire bytes
    // that go out for `line` to `wire` (nothing for a blank line after the
    // program's end that the machine does not take). `lead` is set to the
    // bytes before the line's own text (leader, start mark).
    void frame(const QByteArray &line, QByteArray &wire, qsizetype &lead);

    // The whole program's wire bytes at once (kescomm-cli frame, the
    // machine window's preview): `text` in the editor's form, lines ended
    // by CR, as a loaded file reads. Empty with `problem` set when the
    // framing cannot carry it.
    static QByteArray frameText(const MachineProfile &profile, const QByteArray &editorText,
                                QString &problem);

private:
    void append(const QByteArray &bytes, QByteArray &wire) const;
    void appendEndOfBlock(QByteArray &wire) const;
    QString who() const;

    MachineProfile profile_;
    bool plain_ = false;
    bool eia_ = false;
    QByteArray endMarkText_;
    QRegularExpression firstLine_;
    // Scan results; lines counted from 1, 0 for none.
    qint64 scanned_ = 0;
    qint64 firstNonBlank_ = 0;
    qint64 lastNonBlank_ = 0;
    bool startPresent_ = false;
    bool endPresent_ = false;
    QString problem_;
    // Frame position.
    qint64 framed_ = 0;
};
