/*
 * Keeps editor texts in numbered files beside the settings file and lists them in a tab-separated
 * index. The index is the only record of them: saving, looking up and removing each read it
 * afresh, and the two that change it write it back whole. A text is written before the index names
 * it, so an entry is added only once its copy has succeeded.
 */
#include "shell/recovery_files.h"

#include "editor/input_win.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

namespace
{

// One line per kept text: the file's name, a tab, the caption. A caption
// is a file name and may hold any character but NUL, so it is stored
// percent-encoded.
constexpr char separator = '\t';

} // namespace

RecoveryFiles::RecoveryFiles(const QString &settingsFile)
{
    // Only the last suffix is dropped: "a.b.ini" gives the base "a.b" and the index
    // "a.b.recovery".
    const QFileInfo info(settingsFile);
    folder_ = info.absolutePath();
    base_ = info.completeBaseName();
    index_ = QDir(folder_).filePath(base_ + QStringLiteral(".recovery"));
}

QList<RecoveryFiles::Entry> RecoveryFiles::readIndex() const
{
    QList<Entry> entries;
    QFile file(index_);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype tab = line.indexOf(separator);
        // Skips the empty piece after the last line end, and lines without a tab or a name.
        if (tab <= 0)
            continue;
        const QString name = QFile::decodeName(line.left(tab));
        // Only files of our own naming in our own folder: an index edited
        // by hand cannot make the program delete anything else.
        if (name.contains(QLatin1Char('/')) ||
            !name.startsWith(base_ + QStringLiteral(".recovered-")))
            continue;
        entries.append({QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(tab + 1))),
                        QDir(folder_).filePath(name)});
    }
    return entries;
}

bool RecoveryFiles::writeIndex(const QList<Entry> &entries) const
{
    // An empty list leaves no index file; one already absent counts as success.
    if (entries.isEmpty())
        return !QFileInfo::exists(index_) || QFile::remove(index_);
    QByteArray out;
    for (const Entry &e : entries) {
        out += QFile::encodeName(QFileInfo(e.path).fileName());
        out += separator;
        out += e.caption.toUtf8().toPercentEncoding();
        out += '\n';
    }
    // The old index is replaced only at commit, so a failed write leaves it intact.
    QSaveFile file(index_);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size())
        return false;
    return file.commit();
}

bool RecoveryFiles::save(const QList<TInputWin *> &editors)
{
    QList<Entry> entries = readIndex();
    QSet<QString> taken;
    for (const Entry &e : entries)
        taken.insert(e.path);
    bool ok = true;
    // With number 1 taken, two editors get 2 and 3; a number whose copy failed is not tried again
    // in this call.
    int number = 1;
    for (TInputWin *editor : editors) {
        QString path;
        do {
            path =
                QDir(folder_).filePath(base_ + QStringLiteral(".recovered-%1.txt").arg(number++));
        } while (taken.contains(path) || QFileInfo::exists(path));
        taken.insert(path);
        if (editor->SaveCopy(path))
            entries.append({editor->Caption(), path});
        else
            ok = false;
    }
    // The index is written first, as && would otherwise skip it after a failed copy and leave the
    // saved texts unlisted.
    return writeIndex(entries) && ok;
}

QList<RecoveryFiles::Entry> RecoveryFiles::found() const
{
    QList<Entry> present;
    for (const Entry &e : readIndex()) {
        if (QFileInfo(e.path).isFile())
            present.append(e);
    }
    return present;
}

void RecoveryFiles::remove(const QList<Entry> &entries)
{
    QSet<QString> gone;
    for (const Entry &e : entries) {
        QFile::remove(e.path);
        gone.insert(e.path);
    }
    // Entries not passed in stay listed, unless their file has gone.
    QList<Entry> rest;
    for (const Entry &e : readIndex()) {
        if (!gone.contains(e.path) && QFileInfo(e.path).isFile())
            rest.append(e);
    }
    writeIndex(rest);
}
