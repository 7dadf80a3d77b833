/*
 * Turns the settings file into the list of machines to serve, and says why others are left out.
 * loadServedMachines() goes through the data twice: over the raw sections, to report unknown DNC
 * words and machines whose profile did not load, then over the loaded profiles, to read and check
 * the server's own keys. The faults of one machine are collected and reported together, and a
 * single fault keeps it out of the result. Ports are compared in a canonical form, so that no two
 * served machines share a device.
 */
#include "dnc/served_machine.h"

#include "devices/serial_port_list.h"
#include "dnc/file_replace.h"
#include "machine/machine_store.h"
#include "os/error_text.h"
#include "os/ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <unistd.h>

namespace
{

const QString ModeKey = QStringLiteral("DNC");
const QString DelayKey = QStringLiteral("REQUEST DELAY");
const QString ReplyKey = QStringLiteral("REPLY");
const QString IgnoresNKey = QStringLiteral("COMPARE IGNORES N");
const QString RestartStateKey = QStringLiteral("RESTART STATE");
const QString PatternKey = QStringLiteral("REQUEST PATTERN");
const QString ReceiveFolderKey = QStringLiteral("RECEIVE FOLDER");
const QString BackupsKey = QStringLiteral("BACKUPS");

// A flag as the settings file spells one: 1/0, on/off, yes/no, true/false.
bool readFlag(const QString &text, bool def, bool &ok)
{
    ok = true;
    const QString t = text.trimmed().toLower();
    if (t.isEmpty())
        return def;
    if (t == u"1" || t == u"on" || t == u"yes" || t == u"true")
        return true;
    if (t == u"0" || t == u"off" || t == u"no" || t == u"false")
        return false;
    ok = false;
    return def;
}

// The canonical form of a port, so two spellings of one device are one.
QString portIdentity(const QString &path)
{
    if (path.contains(QStringLiteral("://")))
        return path.toLower();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// Why the server's user cannot list and read `folder`, or an empty text. A
// folder found unusable at the first request would be found out by the
// operator at the machine; at the start it is the shop's log that says so.
QString folderReadObstacle(const QString &folder)
{
    // Listing a folder takes read permission, reaching the files in it takes search permission, so
    // both are asked for.
    if (::access(QFile::encodeName(folder).constData(), R_OK | X_OK) != 0)
        return QStringLiteral("%1 cannot be read: %2").arg(folder, systemErrorText(errno));
    return {};
}

} // namespace

namespace
{
// The `DNC` key's words, as the settings file and the status page have them.
struct ModeWord {
    ServedMachine::Mode mode;
    const char16_t *word;
};
// Read in both directions, by parseServeMode() and serveModeName(), so a new mode needs its word
// only here.
constexpr ModeWord kModeWords[] = {
    {ServedMachine::Mode::Off, u"off"},
    {ServedMachine::Mode::Request, u"request"},
    {ServedMachine::Mode::Receive, u"receive"},
    {ServedMachine::Mode::Both, u"both"},
};
} // namespace

// A missing or blank key means Off and succeeds. For an unknown word `mode` is left untouched, so
// callers must look at the result before using it.
bool parseServeMode(const QString &text, ServedMachine::Mode &mode)
{
    const QString t = text.trimmed().toLower();
    if (t.isEmpty()) {
        mode = ServedMachine::Mode::Off;
        return true;
    }
    for (const ModeWord &w : kModeWords) {
        if (t == QStringView(w.word)) {
            mode = w.mode;
            return true;
        }
    }
    return false;
}

QString serveModeName(ServedMachine::Mode mode)
{
    for (const ModeWord &w : kModeWords) {
        if (w.mode == mode)
            return QString::fromUtf16(w.word);
    }
    return QStringLiteral("off");
}

QString resolveServedPort(const IniFile &ini, const QString &port, QString &error)
{
    if (port.isEmpty()) {
        error = QStringLiteral("no PORT");
        return QString();
    }
    // Anything with a slash is taken literally, which covers device paths as well as addresses
    // with "://".
    if (port.contains(QLatin1Char('/')))
        return port;
    const QString section = QLatin1String(SerialPortList::SectionName);
    // Looked up before the tty rule below, so an entry in [SERIAL PORTS] can send a name such as
    // ttyS0 to another device.
    for (const QString &name : ini.readSection(section)) {
        if (name.compare(port, Qt::CaseInsensitive) == 0)
            return ini.readString(section, name, QString());
    }
    // A device that is not plugged in now may come later: /dev/<name> is
    // what the name means, whether it is there or not.
    if (port.startsWith(QStringLiteral("tty")))
        return QStringLiteral("/dev/") + port;
    error = QStringLiteral("PORT '%1' is not a path, not a name in [SERIAL PORTS] and no tty")
                .arg(port);
    return QString();
}

std::vector<ServedMachine> loadServedMachines(const IniFile &ini, QStringList &problems)
{
    std::vector<ServedMachine> served;
    QSet<QString> ports;
    QStringList profileProblems;
    const std::vector<MachineProfile> profiles = MachineStore::load(ini, &profileProblems);
    // Names are kept in lower case because the section names are matched without regard to case as
    // well.
    QSet<QString> loaded;
    for (const MachineProfile &p : profiles)
        loaded.insert(p.name.toLower());
    // A machine whose profile is broken is still named, when it asks to be
    // served, so the shop hears of it.
    for (const QString &section : ini.readSections()) {
        // The section name made for an empty machine name is the part all machine sections begin
        // with.
        const QString prefix = MachineStore::sectionOf(QString());
        if (!section.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        const QString name = section.mid(prefix.size()).trimmed();
        ServedMachine::Mode mode;
        // An unknown word is reported only in this pass; the second one skips such a machine
        // without a line, or it would be named twice.
        if (!parseServeMode(ini.readString(section, ModeKey, QString()), mode)) {
            problems << QStringLiteral("%1: DNC '%2' is none of request, receive, both, off")
                            .arg(name, ini.readString(section, ModeKey, QString()));
            continue;
        }
        // The store's complaints are passed on only for machines that ask to be served, so a
        // broken profile with DNC off stays out of the list.
        if (mode != ServedMachine::Mode::Off && !loaded.contains(name.toLower())) {
            // The store's line names the machine first; "Lathe" must not
            // take the line of "Lathe 2".
            const QString named = QStringLiteral("machine %1: ").arg(name);
            for (const QString &p : profileProblems)
                if (p.startsWith(named, Qt::CaseInsensitive))
                    problems << p;
        }
    }
    for (const MachineProfile &profile : profiles) {
        const QString section = MachineStore::sectionOf(profile.name);
        ServedMachine m;
        m.profile = profile;
        if (!parseServeMode(ini.readString(section, ModeKey, QString()), m.mode) ||
            m.mode == ServedMachine::Mode::Off)
            continue;
        // Checks below add to this list and carry on, so the shop sees all that is wrong with a
        // machine at once instead of one fault per start.
        QStringList faults;
        bool ok = true;
        const auto flag = [&](const QString &key, bool def) {
            const QString text = ini.readString(section, key, QString());
            const bool value = readFlag(text, def, ok);
            // readFlag() sets `ok` anew on each call, so a fault in one key does not carry over to
            // the next.
            if (!ok)
                faults << QStringLiteral("%1 '%2' is not 1 or 0").arg(key, text);
            return value;
        };
        m.reply = flag(ReplyKey, false);
        m.compareIgnoresN = flag(IgnoresNKey, false);
        m.restartState = flag(RestartStateKey, false);
        // Returns `def` for a bad value only so that reading can go on: the fault already keeps
        // the machine out. "2s" fails as no number, 700000 as a request delay fails for being over
        // 600000.
        const auto number = [&](const QString &key, int def, int low, int high) {
            const QString text = ini.readString(section, key, QString()).trimmed();
            if (text.isEmpty())
                return def;
            bool isNumber = false;
            const int value = text.toInt(&isNumber);
            if (!isNumber || value < low || value > high) {
                faults << QStringLiteral("%1 '%2' is not a number from %3 to %4")
                              .arg(key, text)
                              .arg(low)
                              .arg(high);
                return def;
            }
            return value;
        };
        m.requestDelayMs = number(DelayKey, 2000, 0, 600000);
        // The same range and default as ProgramStore's kMaxBackups and kDefaultBackups; change
        // them together, since the store clamps a larger count without a word.
        m.backups = number(BackupsKey, 9, 0, 999);
        // Not trimmed, unlike the folder below, because a blank can be a meaningful part of a
        // regular expression.
        m.requestPattern = ini.readString(section, PatternKey, QString());
        if (!m.requestPattern.isEmpty()) {
            const RequestPattern pattern(m.requestPattern);
            if (!pattern.isValid())
                faults << pattern.error();
        }
        m.receiveFolder = ini.readString(section, ReceiveFolderKey, QString()).trimmed();
        // Permissions are tested only when the folders exist; otherwise a missing folder would be
        // reported a second time as one that cannot be read.
        bool foldersThere = true;
        if (m.profile.folder.isEmpty()) {
            faults << QStringLiteral("no FOLDER");
            foldersThere = false;
        } else if (!QFileInfo(m.profile.folder).isDir()) {
            faults << QStringLiteral("FOLDER %1 is not a folder").arg(m.profile.folder);
            foldersThere = false;
        }
        if (!m.receiveFolder.isEmpty() && !QFileInfo(m.receiveFolder).isDir()) {
            faults << QStringLiteral("RECEIVE FOLDER %1 is not a folder").arg(m.receiveFolder);
            foldersThere = false;
        }
        if (foldersThere) {
            // Requests read FOLDER; received programs are written to the
            // store folder (the same rule the store itself keeps).
            QString obstacle = folderReadObstacle(m.profile.folder);
            if (!obstacle.isEmpty())
                faults << QStringLiteral("FOLDER ") + obstacle;
            // A machine that only requests programs may have a folder the server cannot write to.
            if (m.receives()) {
                obstacle = folderWriteObstacle(m.storeFolder());
                if (!obstacle.isEmpty())
                    faults << QStringLiteral("%1: %2").arg(m.receiveFolder.isEmpty()
                                                               ? QStringLiteral("FOLDER")
                                                               : QStringLiteral("RECEIVE FOLDER"),
                                                           obstacle);
            }
        }
        QString portError;
        m.portPath = resolveServedPort(ini, profile.port, portError);
        if (m.portPath.isEmpty())
            faults << portError;
        // Only a machine without faults claims its port. If the first of two machines on ttyUSB0
        // has no FOLDER, the second is still served; if both are in order, the first one in the
        // list keeps the port.
        if (faults.isEmpty()) {
            const QString identity = portIdentity(m.portPath);
            if (ports.contains(identity))
                faults << QStringLiteral("port %1 is already another machine's").arg(m.portPath);
            else
                ports.insert(identity);
        }
        if (!faults.isEmpty()) {
            problems << QStringLiteral("%1: not served: %2").arg(profile.name, faults.join(u"; "));
            continue;
        }
        served.push_back(m);
    }
    return served;
}
