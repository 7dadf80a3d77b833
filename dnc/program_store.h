#pragma once
// Stores programs received from a machine in its folder.
//
// A program with the content the file on disk already has writes nothing.
// Other content keeps the old file as a backup, NAME_001.ext, where _001 is
// always the newest backup: the older ones move up a number (_001 -> _002
// ...) and the one past `backups` is dropped. The new content is written to
// a temporary file and synced before anything is moved, so a full disk or a
// refused write leaves the folder as it was; the old file is linked to its
// backup name and the new one renamed over it, so the name never stands
// empty, even when the server is killed between the two.
//
// A program that did not reach its end goes to failed/ under a name of its
// own, FAILED_<machine>_<YYYYMMDD-HHMMSS>.nc (a -2, -3 ... when that is
// taken), and never over any file.
#include <QByteArray>
#include <QDateTime>
#include <QString>

struct StoreOutcome {
    enum class Result { Written, Unchanged, Failed };
    Result result = Result::Failed;
    QString path;   // the file written (or left as it was)
    QString backup; // the old content's backup, when one was made
    QString error;  // when Failed
};

class ProgramStore
{
public:
    static constexpr int kDefaultBackups = 9;
    static constexpr int kMaxBackups = 999;

    ProgramStore(const QString &folder, int backups = kDefaultBackups);

    // Stores `bytes` as `fileName` (a bare name, as receivedProgramName
    // gives it).
    StoreOutcome store(const QString &fileName, const QByteArray &bytes) const;
    // Keeps an unfinished program in failed/.
    StoreOutcome storeFailed(const QString &machine, const QByteArray &bytes,
                             const QDateTime &now) const;

    // "O0042.nc", 1 -> "O0042_001.nc".
    static QString backupName(const QString &fileName, int number);

private:
    QString folder_;
    int backups_;
};
