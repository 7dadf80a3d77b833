#pragma once
// A part program file as the source of a send, giving exactly the lines an
// editor window that loaded the file would give: the file's line ends (CR
// LF, CR or LF) read as the editor reads them, so a file always ends with a
// line end and its lines are followed by one empty last line, sent as CR LF
// alone. The file is read in chunks, twice (once to count), so a program of
// any size costs a small buffer.
//
// FILE "-" is standard input: it is read to its end into a temporary file
// first (a pipe cannot be read twice, and the total is known only then).
#include "text/program_text.h"
#include "transfer/send_job.h"

#include <QFile>
#include <QString>

#include <memory>

class FileSendSource : public SendSource
{
public:
    // Raises AppError when the file (or standard input) cannot be read.
    explicit FileSendSource(const QString &fileName);

    bool alive() const override { return true; }
    qint64 totalChars() const override { return totalChars_; }
    void begin() override;
    bool nextLine(QByteArray &line) override;
    void end() override {}

    // Bytes the send puts on the line for the whole file (every line with
    // CR LF), and for the lines taken so far.
    qint64 wireBytes() const { return totalChars_ + 2 * totalLines_; }
    qint64 takenBytes() const { return takenBytes_; }

private:
    bool fill();

    QString fileName_; // for messages: the name given, or "standard input"
    std::unique_ptr<QFile> file_;
    qint64 totalChars_ = 0;
    qint64 totalLines_ = 1; // the lines end at CRs, and one follows the last
    qint64 takenBytes_ = 0;
    FileTextReader reader_;
    QByteArray text_; // editor form, not yet taken
    qsizetype pos_ = 0;
    bool atEnd_ = false;
};
