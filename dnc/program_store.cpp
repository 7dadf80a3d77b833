/*
 * Puts received bytes into a folder under a name, in steps that can be broken off. store() first
 * compares with what is there and stops when nothing differs; otherwise it writes a temporary
 * file, moves the numbered backups up, gives the old file the newest backup name and renames the
 * temporary over the target. storeFailed() starts from a temporary file too, but looks for a free
 * name in failed/ instead of replacing anything. Both remove the temporary when they give up, and
 * both report through StoreOutcome.
 */
#include "dnc/program_store.h"

#include "dnc/file_replace.h"
#include "dnc/program_folder.h"
#include "dnc/received_name.h"
#include "os/error_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// lstat() looks at the name itself, so a symbolic link that points nowhere still counts as a name
// in use.
bool exists(const QString &path)
{
    struct stat st {
    };
    return ::lstat(native(path).constData(), &st) == 0;
}

StoreOutcome failed(const QString &error)
{
    StoreOutcome o;
    o.error = error;
    return o;
}

// Whether the file at `path` holds exactly `bytes`; an unreadable one does
// not.
bool holds(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A different size settles the matter without opening the file; QFile::size() works from the
    // name alone.
    if (f.size() != bytes.size() || !f.open(QIODevice::ReadOnly))
        return false;
    constexpr qsizetype kChunk = 1 << 16;
    for (qsizetype at = 0; at < bytes.size(); at += kChunk) {
        const QByteArray part = f.read(kChunk);
        if (part != bytes.mid(at, kChunk))
            return false;
    }
    // A byte left over means the file grew after its size was taken, so it no longer equals
    // `bytes`.
    return f.read(1).isEmpty();
}

} // namespace

// The absolute path keeps the store in place if the working directory changes later. Holding the
// count to 0..999 keeps each backup number within the three digits of backupName(); with 0 a
// replaced program leaves no backup.
ProgramStore::ProgramStore(const QString &folder, int backups)
    : folder_(QFileInfo(folder).absoluteFilePath()), backups_(std::clamp(backups, 0, kMaxBackups))
{
}

// The number goes before the last dot: "A.B.NC" with 12 gives "A.B_012.NC". A dot in first place
// starts no extension, so ".nc" gives ".nc_001", and a name without a dot just gets the number at
// its end.
QString ProgramStore::backupName(const QString &fileName, int number)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? fileName.left(dot) : fileName;
    const QString ext = dot > 0 ? fileName.mid(dot) : QString();
    return base + QStringLiteral("_%1").arg(number, 3, 10, QLatin1Char('0')) + ext;
}

StoreOutcome ProgramStore::store(const QString &fileName, const QByteArray &bytes) const
{
    if (const QString refusal = ProgramFolder::nameRefusal(fileName); !refusal.isEmpty())
        return failed(QStringLiteral("cannot store as %1: %2").arg(fileName, refusal));
    const QString target = folder_ + QLatin1Char('/') + fileName;
    const QFileInfo info(target);
    const bool had = exists(target);
    if (had && (info.isDir() || (!info.isFile() && !info.isSymLink())))
        return failed(
            QStringLiteral("cannot store %1: a thing that is no file has its name").arg(target));
    if (had && info.isFile() && holds(target, bytes)) {
        StoreOutcome o;
        o.result = StoreOutcome::Result::Unchanged;
        o.path = target;
        return o;
    }

    // The new content is safe on disk before anything old moves.
    QString error;
    const QString temp = writeTemporaryFile(folder_, bytes, error);
    if (temp.isEmpty())
        return failed(QStringLiteral("cannot store %1: %2").arg(fileName, error));
    // Callers pass systemErrorText(errno) as the argument, so the text is made before unlink()
    // here can change errno.
    const auto giveUp = [&](const QString &why) {
        ::unlink(native(temp).constData());
        return failed(QStringLiteral("cannot store %1: %2").arg(fileName, why));
    };

    StoreOutcome o;
    if (had && backups_ > 0) {
        // From the highest number down, so each file moves into a place already vacated. With 3
        // backups, _002 replaces _003 and then _001 becomes _002; going upwards would push one
        // file over all the others. A missing number is skipped and its gap closes up over later
        // stores.
        for (int k = backups_ - 1; k >= 1; --k) {
            const QString from = folder_ + QLatin1Char('/') + backupName(fileName, k);
            if (!exists(from))
                continue;
            const QString to = folder_ + QLatin1Char('/') + backupName(fileName, k + 1);
            if (::rename(native(from).constData(), native(to).constData()) != 0)
                return giveUp(systemErrorText(errno));
        }
        const QString first = folder_ + QLatin1Char('/') + backupName(fileName, 1);
        // With a single backup the loop above does not run, so _001 is still there, and link()
        // refuses a name that exists.
        if (backups_ == 1 && exists(first))
            ::unlink(native(first).constData());
        // The old content now has two names, its own and the backup's; the rename below takes away
        // only the first.
        if (::link(native(target).constData(), native(first).constData()) != 0) {
            // A file system without hard links (a share): the name stands
            // empty for the moment between the two renames.
            if (::rename(native(target).constData(), native(first).constData()) != 0)
                return giveUp(systemErrorText(errno));
        }
        o.backup = first;
    }
    if (::rename(native(temp).constData(), native(target).constData()) != 0)
        return giveUp(systemErrorText(errno));
    syncFolder(folder_);
    o.result = StoreOutcome::Result::Written;
    o.path = target;
    return o;
}

StoreOutcome ProgramStore::storeFailed(const QString &machine, const QByteArray &bytes,
                                       const QDateTime &now) const
{
    const QString folder = folder_ + QStringLiteral("/failed");
    if (!QFileInfo(folder).isDir()) {
        // mkpath() only says whether it worked, so the reason is looked for beforehand to give a
        // useful message.
        if (const QString obstacle = folderWriteObstacle(folder_); !obstacle.isEmpty())
            return failed(QStringLiteral("cannot keep the unfinished program: %1").arg(obstacle));
        if (!QDir().mkpath(folder))
            return failed(QStringLiteral("cannot make %1").arg(folder));
    }
    QString error;
    const QString temp = writeTemporaryFile(folder, bytes, error);
    if (temp.isEmpty())
        return failed(QStringLiteral("cannot keep the unfinished program: %1").arg(error));

    QString who = fileNameSafe(machine, 32);
    if (who.isEmpty())
        who = QStringLiteral("machine");
    const QString stem =
        QStringLiteral("FAILED_%1_%2").arg(who, now.toString(QStringLiteral("yyyyMMdd-HHmmss")));
    // Tries stem.nc, then stem-2.nc, stem-3.nc and so on, for several broken transfers of one
    // machine within the same second.
    for (int n = 1; n <= 1000; ++n) {
        const QString name =
            n == 1 ? stem + QStringLiteral(".nc") : QStringLiteral("%1-%2.nc").arg(stem).arg(n);
        const QString path = folder + QLatin1Char('/') + name;
        // link() never replaces: a name that is taken is EEXIST.
        if (::link(native(temp).constData(), native(path).constData()) == 0) {
            ::unlink(native(temp).constData());
            syncFolder(folder);
            StoreOutcome o;
            o.result = StoreOutcome::Result::Written;
            o.path = path;
            return o;
        }
        if (errno == EEXIST)
            continue;
        // link() failed for another reason than a taken name, such as a file system without hard
        // links. rename() would replace an existing file, hence the question first.
        if (!exists(path) && ::rename(native(temp).constData(), native(path).constData()) == 0) {
            syncFolder(folder);
            StoreOutcome o;
            o.result = StoreOutcome::Result::Written;
            o.path = path;
            return o;
        }
    }
    ::unlink(native(temp).constData());
    return failed(
        QStringLiteral("cannot keep the unfinished program in %1: no free name").arg(folder));
}
