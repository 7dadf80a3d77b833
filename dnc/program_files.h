#pragma once
// A machine's programs as the status page lists and opens them, read only
// and never outside the folder: a name is one plain file name, a link is
// followed only when it ends inside the folder, and only a regular file
// opens (a FIFO or a device there would hang or spill a reader).
#include <QDateTime>
#include <QString>

#include <vector>

struct ProgramEntry {
    QString name;
    qint64 size = 0;
    QDateTime modified;
};

class ProgramFiles
{
public:
    // The most a listing holds; a folder with more is cut, newest kept.
    static constexpr std::size_t kMaxListed = 5000;

    explicit ProgramFiles(QString folder);

    // The regular files of the folder, newest first.
    std::vector<ProgramEntry> list() const;
    // An open descriptor (O_RDONLY) of the program `name` with its size, or
    // -1 when the name is no plain file name, names nothing, leads outside
    // the folder or is no regular file.
    int open(const QString &name, qint64 &size) const;

    // A name a URL may give: not empty, no '/', '\\' or NUL, not "." or "..".
    static bool plainName(const QString &name);

private:
    QString folder_;
};
