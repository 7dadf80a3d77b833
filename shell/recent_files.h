#pragma once
// The recent-files list behind File > Reopen: the names of recently used
// part programs, oldest first, shown newest first as the entries of a
// submenu and kept in the settings file's "FILE HISTORY" section (one key
// per file, its value the rank counted from the newest).
//
// A file name is the key as it stands, except for the few characters the
// settings file cannot hold in a key: "%", "=", CR and LF and characters
// beyond 8 bits anywhere, and a leading "[" or ";" or a blank at either end. Those are written as
// "%XX" (the UTF-8 bytes of the character in hex) and read back as they were, so such a name can
// neither break the file nor merge with another entry.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QMenu;

class RecentFileList : public QObject
{
    Q_OBJECT
public:
    // `owner` also owns the submenu entries the list creates.
    explicit RecentFileList(QObject *owner);
    ~RecentFileList() override;

    // Most entries the submenu shows, and the length at which adding drops
    // the oldest entry. 0 until set; a negative size counts as 0.
    int Size = 0;
    // Raised with the chosen entry as sender.
    std::function<void(QObject *Sender)> OnClick;

    // Reads the list from the settings file `FileName` (a missing file or
    // section gives an empty list) and binds it to `MenuItem`. Always true.
    bool LoadHistory(const QString &FileName, QMenu *MenuItem);
    // Writes every entry to "FILE HISTORY" of `FileName`, replacing the
    // section. A failed write throws and leaves the submenu as it was.
    void SaveHistory(const QString &FileName);
    // Appends a file as the newest entry (also when it is listed already);
    // beyond Size the oldest entry goes, one per call.
    void AddFile(const QString &FileName);

    // The entries, oldest first.
    const QStringList &Entries() const { return List; }
    // The file name a submenu entry stands for (its caption shows it
    // exactly; "&" is not taken as an accelerator).
    static QString FileNameOf(const QObject *entry);

    // The key a file name is stored under, and back.
    static QString KeyOf(const QString &fileName);
    static QString FileNameOfKey(const QString &key);

private:
    void BuildMenu();

    QStringList List;
    QObject *EntryOwner;
    QList<QPointer<QAction>> MenuEntries;
    QPointer<QMenu> BoundMenu;
};
