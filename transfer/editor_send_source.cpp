#include "transfer/editor_send_source.h"

#include "editor/editor_window.h"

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

void EditorSendSource::end()
{
    if (alive())
        editor_->SetTransferState(tsIdle);
}
