#include "dnc/program_files.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The folder's real path with a '/' after it, or empty.
QByteArray realFolder(const QString &folder)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(folder).constData(), resolved))
        return QByteArray();
    QByteArray r(resolved);
    if (!r.endsWith('/'))
        r += '/';
    return r;
}

// The real path of `name` in the folder when it stays inside, else empty.
QByteArray insidePath(const QByteArray &root, const QString &folder, const QString &name)
{
    if (root.isEmpty())
        return QByteArray();
    char resolved[PATH_MAX];
    const QByteArray path = QFile::encodeName(folder + u'/' + name);
    if (!::realpath(path.constData(), resolved))
        return QByteArray();
    const QByteArray r(resolved);
    return r.startsWith(root) && r.size() > root.size() ? r : QByteArray();
}

} // namespace

ProgramFiles::ProgramFiles(QString folder) : folder_(std::move(folder)) {}

bool ProgramFiles::plainName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(u'\\') && !name.contains(QChar(0));
}

std::vector<ProgramEntry> ProgramFiles::list() const
{
    std::vector<ProgramEntry> entries;
    const QByteArray root = realFolder(folder_);
    if (root.isEmpty())
        return entries;
    const QFileInfoList infos = QDir(folder_).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Time);
    for (const QFileInfo &info : infos) {
        if (entries.size() >= kMaxListed)
            break;
        if (info.isSymLink() && insidePath(root, folder_, info.fileName()).isEmpty())
            continue;
        if (!info.isFile())
            continue;
        entries.push_back({info.fileName(), info.size(), info.lastModified().toUTC()});
    }
    return entries;
}

int ProgramFiles::open(const QString &name, qint64 &size) const
{
    if (!plainName(name))
        return -1;
    const QByteArray path = insidePath(realFolder(folder_), folder_, name);
    if (path.isEmpty())
        return -1;
    // The real path has no link left to follow; O_NOFOLLOW holds that if
    // one is put there meanwhile, O_NONBLOCK keeps a FIFO from waiting.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = st.st_size;
    return fd;
}
