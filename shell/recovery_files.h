#pragma once
// Text of changed editors kept when the program is ended without questions
// (a signal, a session ending): one file per editor in the start-up folder,
// beside the settings file and named after it ("kescomm.recovered-1.txt"),
// and an index ("kescomm.recovery") that says which window each belonged
// to. The next start offers to open them.
#include <QList>
#include <QString>

class TInputWin;

class RecoveryFiles
{
public:
    struct Entry {
        QString caption; // the window's caption when its text was kept
        QString path;    // the file holding the text (CR LF line ends)
    };

    // `settingsFile`: the settings file's full name, whose folder and base
    // name the recovery files take.
    explicit RecoveryFiles(const QString &settingsFile);

    // Keeps the text of each editor, beside any kept earlier and not yet
    // opened. False when something could not be written (the rest is).
    bool save(const QList<TInputWin *> &editors);
    // What the index lists and is still there.
    QList<Entry> found() const;
    // Deletes the files of `entries` and takes them out of the index.
    void remove(const QList<Entry> &entries);

    QString indexPath() const { return index_; }

private:
    QList<Entry> readIndex() const;
    bool writeIndex(const QList<Entry> &entries) const;

    QString folder_;
    QString base_;
    QString index_;
};
