/*
 * Turns requests that name a window by id into calls on that editor window. Those requests go
 * through editor(), which reuses the last window while it is visible and its id matches, and
 * otherwise searches again. Windows found or opened also get a callback that reports later growth
 * of their count.
 */
#include "transfer/editor_targets.h"

#include "editor/editor_window.h"
#include "editor/program_editor.h"

EditorTargets::EditorTargets(Find find, Open open) : find_(std::move(find)), open_(std::move(open))
{
}

EditorWindow *EditorTargets::editor(int id)
{
    if (last_ && !last_->isHidden() && last_->WinId() == id)
        return last_;
    last_ = find_(id);
    watch(last_);
    return last_;
}

void EditorTargets::watch(EditorWindow *window)
{
    if (!window)
        return;
    // A window may outlive this (closing the program ends the transfers
    // first): it reaches these targets only while they exist.
    window->OnPartialLineShown = [self = std::weak_ptr<EditorTargets *>(self_)](QObject *sender) {
        const auto targets = self.lock();
        if (!targets || !(*targets)->onCountGrew)
            return;
        // Taken from the sender, so the callback need not hold a window pointer.
        auto *target = static_cast<EditorWindow *>(sender);
        (*targets)->onCountGrew(target->WinId(), target->NumberOfChars());
    };
}

bool EditorTargets::isOpen(int id)
{
    return editor(id) != nullptr;
}

int EditorTargets::openNew()
{
    EditorWindow *window = open_();
    last_ = window;
    watch(window);
    return window->WinId();
}

void EditorTargets::setReceiving(int id, bool receiving)
{
    EditorWindow *target = editor(id);
    if (!target)
        return;
    // The sink asks for this with every block, so a target already receiving is left alone.
    if (!receiving)
        target->SetTransferState(tsIdle);
    else if (target->TransferState() != tsReceiving)
        target->SetTransferState(tsReceiving);
}

int EditorTargets::append(int id, const char *bytes, qsizetype count)
{
    EditorWindow *target = editor(id);
    // With no target the bytes are dropped and the count is 0.
    if (!target)
        return 0;
    target->AddReceivedText(bytes, count);
    return target->NumberOfChars();
}

void EditorTargets::setWrapped(int id, bool wrapped)
{
    if (EditorWindow *target = editor(id))
        target->Editor->setWordWrapWanted(wrapped);
}
