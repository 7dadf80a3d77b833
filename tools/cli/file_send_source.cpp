/*
 * Feeds a part program to a send line by line, from a file or from standard input spooled to disk.
 * The constructor reads the source through once to count it, which leaves the file at its end, so
 * begin() has to come before the first nextLine(). nextLine() cuts lines out of text_ at each CR,
 * and fill() tops text_ up through reader_.
 */
#include "file_send_source.h"

#include "os/app_error.h"

#include <QTemporaryFile>

#include <unistd.h>

namespace
{

constexpr qint64 kChunk = 64 * 1024;

AppError readError(const QString &fileName, const QFile &file)
{
    return AppError(QStringLiteral("cannot read %1").arg(fileName), file.errorString());
}

// Standard input, read to its end, in a temporary file (removed with it).
std::unique_ptr<QFile> spoolStandardInput()
{
    const QString name = QStringLiteral("standard input");
    QFile input;
    if (!input.open(STDIN_FILENO, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw readError(name, input);
    auto spool = std::make_unique<QTemporaryFile>();
    if (!spool->open())
        throw AppError(QStringLiteral("cannot keep standard input in a temporary file"),
                       spool->errorString());
    for (;;) {
        const QByteArray chunk = input.read(kChunk);
        // An empty read means end of input or a failure; only the error state tells them apart.
        if (chunk.isEmpty()) {
            if (input.error() != QFile::NoError)
                throw readError(name, input);
            break;
        }
        if (spool->write(chunk) != chunk.size())
            throw AppError(QStringLiteral("cannot keep standard input in a temporary file"),
                           spool->errorString());
    }
    if (!spool->flush() || !spool->seek(0))
        throw AppError(QStringLiteral("cannot keep standard input in a temporary file"),
                       spool->errorString());
    return spool;
}

} // namespace

FileSendSource::FileSendSource(const QString &fileName) : fileName_(fileName)
{
    if (fileName == QLatin1String("-")) {
        fileName_ = QStringLiteral("standard input");
        file_ = spoolStandardInput();
    } else {
        file_ = std::make_unique<QFile>(fileName);
        if (!file_->open(QIODevice::ReadOnly))
            throw readError(fileName_, *file_);
    }
    // The total, as the editor counts it: characters without line ends.
    FileTextReader counter;
    QByteArray text;
    for (;;) {
        const QByteArray chunk = file_->read(kChunk);
        if (chunk.isEmpty()) {
            if (!file_->atEnd() || file_->error() != QFile::NoError)
                throw readError(fileName_, *file_);
            break;
        }
        text.clear();
        counter.feed(chunk.constData(), chunk.size(), text);
        // Editor text "G0\rX1\r" has size 6 with 2 CRs, so it adds 4 characters and 2 lines.
        const qsizetype lineEnds = text.count('\r');
        totalChars_ += text.size() - lineEnds;
        totalLines_ += lineEnds;
    }
}

// Resets all that nextLine() works from but keeps the totals, so a source already read through can
// be run again.
void FileSendSource::begin()
{
    if (!file_->seek(0))
        throw readError(fileName_, *file_);
    reader_ = FileTextReader();
    text_.clear();
    pos_ = 0;
    atEnd_ = false;
    takenBytes_ = 0;
}

bool FileSendSource::fill()
{
    if (atEnd_)
        return false;
    // Only the taken part goes. With "G0\rX1" and pos_ 3, "X1" stays and the next chunk is added
    // behind it, which joins a line split between chunks.
    text_.remove(0, pos_);
    pos_ = 0;
    const QByteArray chunk = file_->read(kChunk);
    if (chunk.isEmpty()) {
        if (file_->error() != QFile::NoError)
            throw readError(fileName_, *file_);
        reader_.finish(text_);
        atEnd_ = true;
        return true;
    }
    reader_.feed(chunk.constData(), chunk.size(), text_);
    return true;
}

// Appends to `line` and counts its whole size plus CR LF ("G0" adds 4), so the caller must pass it
// empty. False comes together with the last line, which still has to be used; another call before
// begin() would count 2 more bytes.
bool FileSendSource::nextLine(QByteArray &line)
{
    for (;;) {
        const qsizetype cr = text_.indexOf('\r', pos_);
        if (cr >= 0) {
            line.append(text_.constData() + pos_, cr - pos_);
            pos_ = cr + 1;
            takenBytes_ += line.size() + 2;
            // After the last line end of the text comes one more, empty,
            // line: only once the whole file is read is it known whether
            // anything follows.
            return true;
        }
        if (!fill()) {
            // Everything after the last CR (nothing, as a read file always
            // ends with one) is the last line.
            line.append(text_.constData() + pos_, text_.size() - pos_);
            pos_ = text_.size();
            takenBytes_ += line.size() + 2;
            return false;
        }
    }
}
