#include "file_receive_target.h"

#include "os/app_error.h"
#include "text/program_text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

FileReceiveTarget::FileReceiveTarget(const QString &fileName, bool raw)
    : fileName_(fileName), raw_(raw), toStandardOutput_(fileName == QLatin1String("-"))
{
    if (toStandardOutput_) {
        // Every write goes straight on, so that the next program in a
        // pipe sees each line as it comes.
        if (!file_.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered,
                        QFileDevice::DontCloseHandle))
            throw AppError(QStringLiteral("cannot write to standard output"), file_.errorString());
        return;
    }
    file_.setFileName(fileName + QStringLiteral(".partial"));
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw AppError(QStringLiteral("cannot create %1").arg(file_.fileName()),
                       file_.errorString());
}

QString FileReceiveTarget::partialName() const
{
    return toStandardOutput_ ? QStringLiteral("standard output") : file_.fileName();
}

void FileReceiveTarget::setMachine(const MachineProfile &machine)
{
    decoder_ = std::make_unique<ReceiveDecoder>(machine);
}

int FileReceiveTarget::append(int, const char *bytes, qsizetype count)
{
    received_ += count;
    const char *out = bytes;
    qsizetype size = count;
    if (decoder_ && raw_) {
        QByteArray unused;
        decoder_->feed(bytes, count, unused);
    }
    if (!raw_) {
        // The editor's received-text rules, then its file form.
        text_.resize(0);
        if (decoder_)
            decoder_->feed(bytes, count, text_);
        else
            reader_.feed(bytes, count, text_);
        chars_ += static_cast<int>(std::min<qsizetype>(text_.size() - text_.count('\r'), INT_MAX));
        converted_.resize(0);
        appendFileText(text_.constData(), text_.size(), converted_);
        out = converted_.constData();
        size = converted_.size();
    } else {
        chars_ += static_cast<int>(std::min<qsizetype>(count, INT_MAX));
    }
    if (!failed_ && size > 0 && file_.write(out, size) != size) {
        failed_ = true;
        failure_ = file_.errorString();
    }
    return chars_;
}

void FileReceiveTarget::flush()
{
    if (file_.isOpen() && !file_.flush() && !failed_) {
        failed_ = true;
        failure_ = file_.errorString();
    }
}

void FileReceiveTarget::keepPartial()
{
    if (!file_.flush() && !failed_) {
        failed_ = true;
        failure_ = file_.errorString();
    }
    file_.close();
}

void FileReceiveTarget::commit()
{
    if (toStandardOutput_) {
        // A pipe or a terminal has nothing to sync and no name to take.
        flush();
        file_.close();
        if (failed_)
            throw AppError(QStringLiteral("cannot write to standard output"), failure_);
        return;
    }
    // On the disk before it takes FILE's name, so that a power cut leaves
    // the old FILE or the whole new one.
    if (!failed_ && (!file_.flush() || ::fsync(file_.handle()) != 0)) {
        failed_ = true;
        failure_ = QString::fromLocal8Bit(std::strerror(errno));
    }
    const QString partial = file_.fileName();
    file_.close();
    if (failed_)
        throw AppError(QStringLiteral("cannot write %1").arg(partial), failure_);
    // rename() replaces an older FILE in one step.
    if (std::rename(QFile::encodeName(partial).constData(),
                    QFile::encodeName(fileName_).constData()) != 0)
        throw AppError(QStringLiteral("cannot rename %1 to %2").arg(partial, fileName_),
                       QString::fromLocal8Bit(std::strerror(errno)));
}
