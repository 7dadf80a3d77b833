#pragma once
// The lines a monitor window has logged, and the log file written from them.
//
// The list only grows while the program runs (every save writes all of it),
// so it is kept on disk, not in memory: a spool file in the user's cache
// folder holds the log file's bytes, each line already followed by CR LF,
// appended in large buffered writes as lines complete. A monitor left
// logging over a weekend costs disk, never memory. The spool is made at the
// first logged line and removed with the list; after a crash it is left in
// the cache folder, and holds what was logged up to its last write.
//
// A spool that cannot be written (a full disk, a cache folder that cannot
// be made) is reported once through OnSpoolFailed; what was spooled until
// then stays and is saved, lines after it are not logged, and the caller
// goes on.
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QTemporaryFile;

class LogSpool
{
public:
    // The folder spools go to: $XDG_CACHE_HOME/kescomm, or ~/.cache/kescomm
    // when that is unset or not absolute.
    static QString spoolFolder();

    // Makes the spool file; normally a QTemporaryFile of `templateName`.
    // Tests hand in one that fails as a full disk does.
    using SpoolFactory =
        std::function<std::unique_ptr<QTemporaryFile>(const QString &templateName)>;

    explicit LogSpool(QString folder = spoolFolder(), SpoolFactory factory = {});
    ~LogSpool();
    LogSpool(LogSpool &&other) noexcept;
    LogSpool &operator=(LogSpool &&other) noexcept;
    LogSpool(const LogSpool &) = delete;
    LogSpool &operator=(const LogSpool &) = delete;

    void append(const QString &line);
    // Lines logged (those appended after a spool failure are not).
    int count() const;
    // The log file's contents, read back whole; for tests and small logs.
    QByteArray bytes() const;
    // The spool's full name; empty until the first line.
    QString spoolFileName() const;
    // Whether the spool failed; lines are no longer logged then.
    bool failed() const;

    // Writes the whole list to `fileName`, replacing the file. The new
    // contents go to a temporary file beside it that is renamed over the
    // old one, so a failed save leaves the previous log as it was. Throws
    // AppError("Cannot create file <fileName>") when it cannot be written,
    // and refuses to replace a file that has no write permission at all.
    //
    // The copy runs on a thread of its own, taking the spool a megabyte at
    // a time, while the caller's event loop goes on (user input held back),
    // so a log of any size is saved without holding the relay back. Lines
    // appended meanwhile stay in the list for the next save.
    void saveTo(const QString &fileName);

    // Called once, when the spool fails: the message names the folder, the
    // detail says why and what becomes of the log.
    std::function<void(const QString &message, const QString &detail)> OnSpoolFailed;

private:
    // Writes what gathered in memory to the spool, making it first.
    void flush();
    void fail(const QString &why);

    struct State;
    std::unique_ptr<State> d_;
};
