#include "monitor/log_lines.h"

#include "os/app_error.h"

#include <QFileInfo>
#include <QSaveFile>

void TLogLines::append(const QString &line)
{
    // Rendered lines are ASCII; only a stamp in a locale's own script goes
    // beyond it, and UTF-8 is what such a stamp is read as here. Most lines
    // are copied character by character, without a converted copy.
    const qsizetype ascii = line.size();
    bool plain = true;
    for (const QChar ch : line) {
        if (ch.unicode() >= 0x80) {
            plain = false;
            break;
        }
    }
    const QByteArray converted = plain ? QByteArray() : line.toUtf8();
    const qsizetype size = plain ? ascii : converted.size();
    if (chunks_.empty() || chunks_.back().size() + size + 2 > ChunkSize) {
        chunks_.emplace_back();
        chunks_.back().reserve(qMax(ChunkSize, size + 2));
    }
    QByteArray &chunk = chunks_.back();
    if (plain) {
        const qsizetype at = chunk.size();
        chunk.resize(at + size);
        char *out = chunk.data() + at;
        for (const QChar ch : line)
            *out++ = char(ch.unicode());
    } else {
        chunk += converted;
    }
    chunk += "\r\n";
    ++count_;
}

QByteArray TLogLines::bytes() const
{
    QByteArray all;
    qsizetype total = 0;
    for (const QByteArray &c : chunks_)
        total += c.size();
    all.reserve(total);
    for (const QByteArray &c : chunks_)
        all += c;
    return all;
}

void TLogLines::saveTo(const QString &fileName) const
{
    const QString message = QStringLiteral("Cannot create file ") + fileName;
    const QFileInfo existing(fileName);
    // A file without any write permission is read-only to us even where
    // the system would let us (root): a rename would replace it silently.
    constexpr auto writable =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (existing.exists() && existing.isFile() && !(existing.permissions() & writable))
        throw AppError(message, QStringLiteral("The file is read-only."));

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError(message, file.errorString());
    for (const QByteArray &c : chunks_) {
        if (file.write(c) != c.size()) {
            const QString why = file.errorString();
            file.cancelWriting();
            throw AppError(message, why);
        }
    }
    if (!file.commit())
        throw AppError(message, file.errorString());
}
