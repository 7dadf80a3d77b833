#pragma once
// The lines a monitor window has logged, and the log file written from them.
//
// The list only grows while the program runs (every save writes all of it),
// so it is kept as the file's bytes, each line already followed by CR LF,
// in chunks: no per-line object, no copy of the whole when it grows, and a
// save is a few large writes.
#include <QByteArray>
#include <QString>

#include <vector>

class TLogLines
{
public:
    void append(const QString &line);
    int count() const { return count_; }
    // The log file's contents.
    QByteArray bytes() const;

    // Writes the whole list to `fileName`, replacing the file. The new
    // contents go to a temporary file beside it that is renamed over the
    // old one, so a failed save leaves the previous log as it was. Throws
    // AppError("Cannot create file <fileName>") when it cannot be written,
    // and refuses to replace a file that has no write permission at all.
    void saveTo(const QString &fileName) const;

private:
    static constexpr qsizetype ChunkSize = 1 << 20;
    std::vector<QByteArray> chunks_;
    int count_ = 0;
};
