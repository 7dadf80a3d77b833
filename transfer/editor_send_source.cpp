/*
 * Feeds a send from an editor window by passing requests on to it. The QPointer turns null once
 * the window is destroyed, which most methods check first.
 */
#include "transfer/editor_send_source.h"

#include "editor/editor_window.h"
#include "editor/program_editor.h"

EditorSendSource::EditorSendSource(EditorWindow *editor) : editor_(editor) {}

bool EditorSendSource::alive() const
{
    return editor_ && !editor_->isHidden();
}

qint64 EditorSendSource::totalChars() const
{
    return editor_ ? editor_->NumberOfChars() : 0;
}

void EditorSendSource::begin()
{
    editor_->SetTransferState(tsSending);
    editor_->ResetSendPosition();
}

bool EditorSendSource::nextLine(QByteArray &line)
{
    return editor_ && editor_->NextLine(line);
}

void EditorSendSource::showLineUnderWay(qint64 line)
{
    if (editor_ && line >= 1 && line <= editor_->Editor->lineCount())
        editor_->Editor->setSendingLine(int(line - 1));
}

void EditorSendSource::end()
{
    if (!editor_)
        return;
    // Done for a hidden window too; only the state change needs alive().
    editor_->Editor->setSendingLine(-1);
    if (alive())
        editor_->SetTransferState(tsIdle);
}
