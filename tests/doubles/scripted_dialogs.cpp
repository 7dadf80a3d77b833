/*
 * Every dialog call records a Shown entry and runs whileShown; a call that has a result then takes
 * it from the front of a queue, so nothing waits for a user. Confirmation boxes, the replace
 * question among them, share `answers`, open and save dialogs share `fileNames`, and the two
 * printer dialogs share `printAnswers`. A script must therefore queue results in the order the
 * calls come, whatever their kind within one queue.
 */
#include "doubles/scripted_dialogs.h"

// The initialiser runs before setDialogs(this), or previous_ would hold this object. Nested
// instances must be destroyed in reverse order for each to restore the right one.
ScriptedDialogs::ScriptedDialogs() : previous_(&dialogs())
{
    setDialogs(this);
}

ScriptedDialogs::~ScriptedDialogs()
{
    // Whatever was installed before us comes back; the Qt dialogs when that
    // was the default (dialogs() handed us the default's address).
    setDialogs(nullptr);
    if (previous_ != &dialogs())
        setDialogs(previous_);
}

QStringList ScriptedDialogs::texts(const QString &kind) const
{
    QStringList out;
    for (const Shown &s : shown) {
        if (s.kind == kind)
            out << s.text;
    }
    return out;
}

void ScriptedDialogs::record(Shown entry)
{
    // The entry is stored before the callback runs and before the caller takes its result, so
    // whileShown can still queue the answer to the very box it is told about.
    shown.push_back(entry);
    if (whileShown)
        whileShown(shown.back());
}

DialogAnswer ScriptedDialogs::nextAnswer()
{
    if (answers.empty())
        return DialogAnswer::Cancel;
    const DialogAnswer a = answers.front();
    answers.pop_front();
    return a;
}

std::optional<QString> ScriptedDialogs::nextFileName()
{
    if (fileNames.empty())
        return std::nullopt;
    // An entry without a value is a scripted cancel. It is used up like a name, so the answers
    // after it stay in step with the calls.
    const bool chosen = fileNames.front().has_value();
    const QString name = chosen ? *fileNames.front() : QString();
    fileNames.pop_front();
    if (!chosen)
        return std::nullopt;
    return name;
}

void ScriptedDialogs::message(const QString &text, const QString &detail)
{
    record({QStringLiteral("message"), text, detail, {}, DialogAnswer::Ok});
}

void ScriptedDialogs::error(const QString &text, const QString &detail)
{
    record({QStringLiteral("error"), text, detail, {}, DialogAnswer::Ok});
}

DialogAnswer ScriptedDialogs::confirmOkCancel(const QString &text)
{
    record({QStringLiteral("okcancel"), text, {}, {}, DialogAnswer::Ok});
    return nextAnswer();
}

DialogAnswer ScriptedDialogs::confirmYesNoCancel(const QString &text, DialogAnswer defaultButton)
{
    record({QStringLiteral("yesnocancel"), text, {}, {}, defaultButton});
    return nextAnswer();
}

DialogAnswer ScriptedDialogs::confirmReplace(const QString &fileName)
{
    record({QStringLiteral("replace"), replaceQuestion(fileName), fileName, {}, DialogAnswer::No});
    // Any answer but Yes, Ok included, comes out as No, and the entry is used up either way.
    return nextAnswer() == DialogAnswer::Yes ? DialogAnswer::Yes : DialogAnswer::No;
}

std::optional<QString> ScriptedDialogs::openFileName(const FileDialogOptions &options)
{
    record({QStringLiteral("open"), options.title, {}, options, DialogAnswer::Ok});
    return nextFileName();
}

std::optional<QString> ScriptedDialogs::chooseSaveFileName(const FileDialogOptions &options)
{
    record({QStringLiteral("save"), options.title, {}, options, DialogAnswer::Ok});
    return nextFileName();
}

std::optional<QString> ScriptedDialogs::folderName(const FileDialogOptions &options)
{
    record({QStringLiteral("folder"), options.title, {}, options, DialogAnswer::Ok});
    if (folderNames.empty())
        return std::nullopt;
    const bool chosen = folderNames.front().has_value();
    const QString name = chosen ? *folderNames.front() : QString();
    folderNames.pop_front();
    if (!chosen)
        return std::nullopt;
    return name;
}

bool ScriptedDialogs::print(QPrinter &)
{
    record({QStringLiteral("print"), {}, {}, {}, DialogAnswer::Ok});
    if (printAnswers.empty())
        return true;
    const bool a = printAnswers.front();
    printAnswers.pop_front();
    return a;
}

bool ScriptedDialogs::printSetup(QPrinter &)
{
    record({QStringLiteral("printsetup"), {}, {}, {}, DialogAnswer::Ok});
    if (printAnswers.empty())
        return true;
    const bool a = printAnswers.front();
    printAnswers.pop_front();
    return a;
}
