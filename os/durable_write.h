#pragma once
// The two steps every file of ours that must survive a crash takes: all of
// its bytes written (a short write is no error of its own, only a full disk
// is), and, after a rename, the folder synced so the new name is on disk too.
#include <QByteArray>
#include <QString>

// Writes all of `bytes` to `fd`, going on after interrupted and short
// writes: 0, or the errno of the failure (ENOSPC when the device takes
// nothing more).
int writeAllBytes(int fd, const QByteArray &bytes);

// Makes a rename or a new file in `folder` durable; a folder that cannot
// be opened is left as it is, since the file's own data are synced already.
void syncFolder(const QString &folder);
