#pragma once
// Opens a file for reading in a way that can never hang the main thread.
//
// A name the user picks may be a FIFO (open waits for a writer, read waits
// for data forever), a terminal or other device (reads never end), a socket
// or a folder. Only regular files are opened: the name is looked at first,
// then opened without blocking and looked at again through the open handle,
// so a name swapped for a FIFO in between is still refused.
#include <QString>
#include <QtGlobal>

class ReadableFile
{
public:
    // Opens `path`; see ok() and reason().
    explicit ReadableFile(const QString &path);
    ~ReadableFile();
    ReadableFile(ReadableFile &&other) noexcept;
    ReadableFile &operator=(ReadableFile &&other) noexcept;
    ReadableFile(const ReadableFile &) = delete;
    ReadableFile &operator=(const ReadableFile &) = delete;

    bool ok() const { return fd_ >= 0; }
    // The open descriptor (blocking reads again), -1 when not open.
    int fd() const { return fd_; }
    // Hands the descriptor over; the caller closes it.
    int release();
    // The file's size in bytes when it was opened.
    qint64 size() const { return size_; }
    // Why it could not be opened, in the user's words ("Permission denied",
    // "is a named pipe (FIFO), not a file"); empty when ok().
    QString reason() const { return reason_; }

private:
    void close();

    int fd_ = -1;
    qint64 size_ = 0;
    QString reason_;
};
