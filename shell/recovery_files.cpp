#include "shell/recovery_files.h"

#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "settings/startup_paths.h"
#include "ui/command_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTimer>

namespace
{

// One line per kept text: the file's name, a tab, the caption, a tab and
// "untitled" or "file". A caption is a file name and may hold any character
// but NUL, so it is stored percent-encoded. An index written before the
// third field existed named untitled windows by a caption that is no full
// file name.
constexpr char separator = '\t';
const QByteArray untitledMark("untitled");
const QByteArray fileMark("file");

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
        const QList<QByteArray> fields = line.split(separator);
        if (fields.size() < 2 || fields[0].isEmpty())
            continue;
        const QString name = QFile::decodeName(fields[0]);
        // Only files of our own naming in our own folder: an index edited
        // by hand cannot make the program delete anything else.
        if (name.contains(QLatin1Char('/')) ||
            !name.startsWith(base_ + QStringLiteral(".recovered-")))
            continue;
        Entry e;
        e.caption = QString::fromUtf8(QByteArray::fromPercentEncoding(fields[1]));
        e.path = QDir(folder_).filePath(name);
        e.untitled =
            fields.size() > 2 ? fields[2] == untitledMark : !QFileInfo(e.caption).isAbsolute();
        entries.append(e);
    }
    return entries;
}

bool RecoveryFiles::writeIndex(const QList<Entry> &entries) const
{
    if (entries.isEmpty())
        return !QFileInfo::exists(index_) || QFile::remove(index_);
    QByteArray out;
    for (const Entry &e : entries) {
        out += QFile::encodeName(QFileInfo(e.path).fileName());
        out += separator;
        out += e.caption.toUtf8().toPercentEncoding();
        out += separator;
        out += e.untitled ? untitledMark : fileMark;
        out += '\n';
    }
    QSaveFile file(index_);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size())
        return false;
    return file.commit();
}

QString RecoveryFiles::newPath(const QList<Entry> &entries) const
{
    QSet<QString> taken;
    for (const Entry &e : entries)
        taken.insert(e.path);
    for (int number = 1;; ++number) {
        QString path =
            QDir(folder_).filePath(base_ + QStringLiteral(".recovered-%1.txt").arg(number));
        if (!taken.contains(path) && !QFileInfo::exists(path))
            return path;
    }
}

bool RecoveryFiles::keep(EditorWindow &editor, QString &path)
{
    QList<Entry> entries = readIndex();
    if (path.isEmpty())
        path = newPath(entries);
    // The copy replaces the last one in one rename: a crash while it is
    // written leaves the one before.
    if (!editor.SaveCopy(path))
        return false;
    const Entry entry{editor.Caption(), path, editor.IsUntitled()};
    bool listed = false;
    for (Entry &e : entries) {
        if (e.path == path) {
            e = entry;
            listed = true;
        }
    }
    if (!listed)
        entries.append(entry);
    return writeIndex(entries);
}

bool RecoveryFiles::save(const QList<EditorWindow *> &editors)
{
    bool ok = true;
    for (EditorWindow *editor : editors) {
        QString path;
        ok = keep(*editor, path) && ok;
    }
    return ok;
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

// --- while the program runs ------------------------------------------------

RecoveryKeeper::RecoveryKeeper(QObject *parent) : QObject(parent)
{
    Timer = new QTimer(this);
    Timer->setInterval(kIntervalMs);
    connect(Timer, &QTimer::timeout, this,
            [this] { CommandGuard::run([this] { keepChanged(); }); });
    Timer->start();
}

void RecoveryKeeper::watch(EditorWindow *editor)
{
    watched_.removeAll(nullptr);
    watched_.append(editor);
    // Saved, or replaced by a file the user opened into the window: the
    // kept text is no longer wanted.
    connect(editor->Editor, &ProgramEditor::changedChanged, this, [this, editor](bool) {
        if (!editor->IsChanged())
            forget(editor);
    });
    // A window closes once its text was saved or the user let it go; one
    // that closes as the program ends without questions keeps its file.
    connect(editor, &QObject::destroyed, this, [this, editor] {
        if (holding_)
            kept_.remove(editor);
        else
            forget(editor);
    });
}

void RecoveryKeeper::adopt(EditorWindow *editor, const RecoveryFiles::Entry &entry)
{
    kept_.insert(editor,
                 {entry.path, editor->ContentStamp(), editor->Caption(), editor->IsUntitled()});
}

QString RecoveryKeeper::pathOf(const EditorWindow *editor) const
{
    const auto it = kept_.constFind(editor);
    return it == kept_.constEnd() ? QString() : it->path;
}

bool RecoveryKeeper::keepChanged()
{
    bool ok = true;
    std::optional<RecoveryFiles> files;
    for (const QPointer<EditorWindow> &editor : std::as_const(watched_)) {
        if (!editor || !editor->IsChanged())
            continue;
        Kept &k = kept_[editor.data()];
        const auto stamp = editor->ContentStamp();
        if (!k.path.isEmpty() && k.stamp == stamp && k.caption == editor->Caption() &&
            k.untitled == editor->IsUntitled())
            continue;
        if (!files)
            files.emplace(GetIniFileName());
        if (files->keep(*editor, k.path)) {
            k.stamp = stamp;
            k.caption = editor->Caption();
            k.untitled = editor->IsUntitled();
        } else {
            ok = false;
        }
    }
    return ok;
}

void RecoveryKeeper::forget(const QObject *editor)
{
    const auto it = kept_.constFind(editor);
    if (it == kept_.constEnd())
        return;
    const QString path = it->path;
    kept_.erase(it);
    if (!path.isEmpty())
        RecoveryFiles(GetIniFileName()).remove({{QString(), path, false}});
}
