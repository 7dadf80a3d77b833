#pragma once
// A file as the target of a receive. What arrives is written at once to
// FILE.partial beside FILE, by the received-text rules of an editor window
// (ReceivedTextReader: CR, LF, CR LF, LF CR and LF CR CR end a line, a tab
// is text, the other bytes below CR are dropped; XON and XOFF of software
// handshaking are taken out before, by the receive sink)
// in the file form the editor saves (CR LF line ends), or every byte as it
// came (raw). A receive that ends well renames it to FILE, so FILE is
// either the old one or the whole new one; one that is cut short (Ctrl+C,
// the line lost, the program killed) leaves FILE.partial, whose name says
// so.
//
// FILE "-" is standard output: what arrives goes there as it comes, with
// no partial name and nothing to rename.
#include "machine/receive_decoder.h"
#include "text/received_text.h"
#include "transfer/receive_sink.h"

#include <memory>

#include <QFile>
#include <QString>

class FileReceiveTarget : public ReceiveTargets
{
public:
    // Raises AppError when FILE.partial cannot be created.
    FileReceiveTarget(const QString &fileName, bool raw);
    // A machine's way of punching instead (ReceiveDecoder): its end of
    // block, its punch codes dropped, and the end of its program, after
    // which nothing more is kept. Raw, every byte is still kept as it came
    // and the decoder only finds the end.
    void setMachine(const MachineProfile &machine);
    // The machine's end of a program has come.
    bool programEnded() const { return decoder_ && decoder_->ended(); }

    bool isOpen(int id) override { return id == 1; }
    int openNew() override { return 1; }
    void setReceiving(int, bool) override {}
    int append(int id, const char *bytes, qsizetype count) override;
    void setWrapped(int, bool) override {}

    bool toStandardOutput() const { return toStandardOutput_; }
    // FILE.partial, or "standard output".
    QString partialName() const;
    qint64 bytesReceived() const { return received_; }
    // Flushes to the disk and renames FILE.partial to FILE. Raises AppError
    // when the disk refuses (FILE.partial then stays).
    void commit();
    // Hands what came so far to the system, so that FILE.partial shows it.
    void flush();
    // Flushes what came; FILE.partial stays.
    void keepPartial();
    // A write failed (disk full, ...): what is in FILE.partial is all that
    // was kept.
    bool failed() const { return failed_; }
    QString failure() const { return failure_; }

private:
    QString fileName_;
    bool raw_;
    bool toStandardOutput_;
    QFile file_;
    ReceivedTextReader reader_;
    std::unique_ptr<ReceiveDecoder> decoder_;
    QByteArray text_;
    QByteArray converted_;
    qint64 received_ = 0;
    int chars_ = 0;
    bool failed_ = false;
    QString failure_;
};
