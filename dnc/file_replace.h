#pragma once
// Writing a file so that a crash or a full disk at any moment leaves either
// the old file or the new one, never a part of either: a temporary file
// beside it, fsync, rename over the old one, fsync of the folder.
#include "os/durable_write.h" // syncFolder, for the store's own renames

#include <QByteArray>
#include <QString>

// Why `folder` cannot take new files, or an empty text. A folder without
// write permission bits counts as read-only even for root, as the settings
// file does: what the shop made read-only stays untouched for everybody.
QString folderWriteObstacle(const QString &folder);

// Whether a file written is on the disk before the call returns (fsync of
// it and its folder), or only whole and in place: a file that is a view of
// the moment and written again at every start needs no disk wait.
enum class Durability { Synced, Unsynced };

// Writes `bytes` to a new temporary file in `folder` and syncs it: its path,
// or an empty text and `error` set (the file then removed).
QString writeTemporaryFile(const QString &folder, const QByteArray &bytes, QString &error,
                           Durability durability = Durability::Synced);

// Replaces `target` with `bytes` through a temporary file: an empty text, or
// why not (the old file then as it was).
QString replaceFileAtomically(const QString &target, const QByteArray &bytes,
                              Durability durability = Durability::Synced);

// Makes `bytes` a file that did not exist before (never over one): an empty
// text, or why not.
QString createFileExclusively(const QString &path, const QByteArray &bytes);
