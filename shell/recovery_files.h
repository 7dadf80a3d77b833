#pragma once
// Text of changed editors kept in recovery files, so a crash, a power cut
// or a kill loses at most the last half minute of work: one file per editor
// in the start-up folder, beside the settings file and named after it
// ("kescomm.recovered-1.txt"), and an index ("kescomm.recovery") that says
// which window each belonged to. Changed editors are written every 30 s
// and when the program is ended without questions; a file goes when its
// text is saved or discarded (its window closed without saving), and not
// before. The next start offers to open them.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <utility>

class QTimer;
class EditorWindow;

class RecoveryFiles
{
public:
    struct Entry {
        QString caption;       // the window's caption when its text was kept
        QString path;          // the file holding the text (the window's line ends)
        bool untitled = false; // the window had no file of its own
    };

    // `settingsFile`: the settings file's full name, whose folder and base
    // name the recovery files take.
    explicit RecoveryFiles(const QString &settingsFile);

    // Keeps the text of each editor, beside any kept earlier and not yet
    // opened. False when something could not be written (the rest is).
    bool save(const QList<EditorWindow *> &editors);
    // Writes the editor's text to `path` (a new file of our naming when
    // empty, then set) and lists it in the index under the editor's caption.
    bool keep(EditorWindow &editor, QString &path);
    // What the index lists and is still there.
    QList<Entry> found() const;
    // Deletes the files of `entries` and takes them out of the index.
    void remove(const QList<Entry> &entries);

    QString indexPath() const { return index_; }

private:
    QList<Entry> readIndex() const;
    bool writeIndex(const QList<Entry> &entries) const;
    QString newPath(const QList<Entry> &entries) const;

    QString folder_;
    QString base_;
    QString index_;
};

// Keeps every editor window's changed text in recovery files while the
// program runs.
class RecoveryKeeper : public QObject
{
public:
    static constexpr int kIntervalMs = 30000;

    explicit RecoveryKeeper(QObject *parent = nullptr);

    // Every editor window, from its creation on.
    void watch(EditorWindow *editor);
    // The editor holds text opened from `entry`: that file is the editor's
    // until its text is saved or discarded.
    void adopt(EditorWindow *editor, const RecoveryFiles::Entry &entry);
    // Writes the changed editors whose text moved on since they were last
    // kept (the timer's work). False when something could not be written.
    bool keepChanged();
    // The program ends without questions: the windows that close from now
    // on keep their files.
    void holdFiles() { holding_ = true; }
    // The recovery file of an editor, empty when it has none.
    QString pathOf(const EditorWindow *editor) const;

    // Fires keepChanged every kIntervalMs; a test may shorten it.
    QTimer *Timer;

private:
    struct Kept {
        QString path;
        std::pair<quint64, qsizetype> stamp;
        QString caption;
        bool untitled = false;
    };
    void forget(const QObject *editor);

    QList<QPointer<EditorWindow>> watched_;
    QHash<const QObject *, Kept> kept_;
    bool holding_ = false;
};
