#include "monitor/log_spool.h"

#include "os/app_error.h"
#include "os/error_text.h"
#include "settings/startup_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <thread>

namespace
{

// Lines gather in memory up to this many bytes and then go to the spool in
// one write: a few hundred lines at a time, well under a millisecond of the
// main thread, and a busy relay never waits on the disk line by line.
constexpr qsizetype kFlushSize = 64 << 10;
// A save copies the spool in pieces of this size.
constexpr qint64 kCopySize = 1 << 20;

struct CopyOutcome {
    bool ok = false;
    QString why;
};

// The log file: the first `spooled` bytes of the spool, then `tail`.
CopyOutcome writeLog(const QString &fileName, const QString &spoolName, qint64 spooled,
                     const QByteArray &tail)
{
    CopyOutcome out;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        out.why = file.errorString();
        return out;
    }
    auto fail = [&](const QString &why) {
        out.why = why;
        file.cancelWriting();
        return out;
    };
    if (spooled > 0) {
        QFile spool(spoolName);
        if (!spool.open(QIODevice::ReadOnly))
            return fail(spool.errorString());
        QByteArray piece;
        for (qint64 left = spooled; left > 0;) {
            piece = spool.read(qMin(left, kCopySize));
            if (piece.isEmpty())
                return fail(spool.errorString().isEmpty() ? QStringLiteral("The spool is short.")
                                                          : spool.errorString());
            if (file.write(piece) != piece.size())
                return fail(file.errorString());
            left -= piece.size();
        }
    }
    if (!tail.isEmpty() && file.write(tail) != tail.size())
        return fail(file.errorString());
    if (!file.commit()) {
        out.why = file.errorString();
        return out;
    }
    out.ok = true;
    return out;
}

} // namespace

struct LogSpool::State {
    QString folder;
    SpoolFactory factory;
    std::unique_ptr<QTemporaryFile> spool;
    // Lines not in the spool yet: the file's bytes, each line with CR LF.
    // After a failure it keeps what could not be written, for the saves.
    QByteArray buffer;
    qint64 spooled = 0; // bytes the spool is known to hold
    int count = 0;
    bool failed = false;
};

QString LogSpool::spoolFolder()
{
    const QString base = XdgBaseDir("XDG_CACHE_HOME", QStringLiteral(".cache"));
    return QDir::cleanPath(base + QStringLiteral("/kescomm"));
}

LogSpool::LogSpool(QString folder, SpoolFactory factory) : d_(std::make_unique<State>())
{
    d_->folder = std::move(folder);
    d_->factory = std::move(factory);
}

LogSpool::~LogSpool() = default;
LogSpool::LogSpool(LogSpool &&other) noexcept = default;
LogSpool &LogSpool::operator=(LogSpool &&other) noexcept = default;

int LogSpool::count() const
{
    return d_->count;
}

bool LogSpool::failed() const
{
    return d_->failed;
}

QString LogSpool::spoolFileName() const
{
    return d_->spool ? d_->spool->fileName() : QString();
}

void LogSpool::append(const QString &line)
{
    State &s = *d_;
    if (s.failed)
        return;
    // Rendered lines are ASCII; only a stamp in a locale's own script goes
    // beyond it, and UTF-8 is what such a stamp is read as here. Most lines
    // are copied character by character, without a converted copy.
    bool plain = true;
    for (const QChar ch : line) {
        if (ch.unicode() >= 0x80) {
            plain = false;
            break;
        }
    }
    if (s.buffer.capacity() < kFlushSize)
        s.buffer.reserve(kFlushSize + 1024);
    if (plain) {
        const qsizetype at = s.buffer.size();
        s.buffer.resize(at + line.size());
        char *out = s.buffer.data() + at;
        for (const QChar ch : line)
            *out++ = char(ch.unicode());
    } else {
        s.buffer += line.toUtf8();
    }
    s.buffer += "\r\n";
    ++s.count;
    if (s.buffer.size() >= kFlushSize)
        flush();
}

void LogSpool::flush()
{
    State &s = *d_;
    if (s.failed || s.buffer.isEmpty())
        return;
    if (!s.spool) {
        if (!QDir().mkpath(s.folder)) {
            fail(QStringLiteral("The folder cannot be made."));
            return;
        }
        // The log holds whatever the machines said, customers' programs
        // among it: the folder is the user's alone.
        QFile::setPermissions(s.folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString templateName =
            s.folder +
            QStringLiteral("/monitor-log-%1-XXXXXX.spool").arg(QCoreApplication::applicationPid());
        s.spool =
            s.factory ? s.factory(templateName) : std::make_unique<QTemporaryFile>(templateName);
        if (!s.spool->open()) {
            const QString why = s.spool->errorString();
            s.spool.reset();
            fail(why);
            return;
        }
    }
    // The spool is only ever appended to; a save reads it through a handle
    // of its own, so what is written must have left our buffers.
    errno = 0;
    if (s.spool->write(s.buffer) != s.buffer.size() || !s.spool->flush()) {
        // Qt reports a full disk as an unknown error; the system's word for
        // it is what the user needs to hear.
        const int err = errno;
        fail(err ? systemErrorText(err) : s.spool->errorString());
        return;
    }
    s.spooled += s.buffer.size();
    s.buffer.resize(0); // keeps its room for the next lines
}

void LogSpool::fail(const QString &why)
{
    State &s = *d_;
    s.failed = true;
    if (OnSpoolFailed) {
        OnSpoolFailed(QStringLiteral("Cannot write the monitor log in ") +
                          QDir::toNativeSeparators(s.folder),
                      why + QStringLiteral(" The lines logged until now are kept and saved; "
                                           "lines from now on are not logged."));
    }
}

QByteArray LogSpool::bytes() const
{
    QByteArray all;
    if (d_->spooled > 0) {
        QFile spool(d_->spool->fileName());
        if (spool.open(QIODevice::ReadOnly))
            all = spool.read(d_->spooled);
    }
    return all + d_->buffer;
}

void LogSpool::saveTo(const QString &fileName)
{
    const QString message = QStringLiteral("Cannot create file ") + fileName;
    const QFileInfo existing(fileName);
    // A file without any write permission is read-only to us even where
    // the system would let us (root): a rename would replace it silently.
    constexpr auto writable =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (existing.exists() && existing.isFile() && !(existing.permissions() & writable))
        throw AppError(message, QStringLiteral("The file is read-only."));

    flush();
    const QString spoolName = spoolFileName();
    const qint64 spooled = d_->spooled;
    const QByteArray tail = d_->buffer;

    CopyOutcome out;
    QEventLoop loop;
    std::thread worker([&] {
        out = writeLog(fileName, spoolName, spooled, tail);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Received data goes on being relayed and shown meanwhile; clicks and
    // keys wait, so no second save or Stop starts inside this one.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    if (!out.ok)
        throw AppError(message, out.why);
}
