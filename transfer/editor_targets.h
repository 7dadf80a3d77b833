#pragma once
// The main window's editor windows as receive targets: the receive sink
// knows them by WinId; this finds the window for an id (keeping the one
// last found, since a stream of one-byte blocks asks for it per byte) and
// turns the sink's requests into the editor's operations.
#include "transfer/receive_sink.h"

#include <QPointer>
#include <functional>
#include <memory>

class EditorWindow;

class EditorTargets : public ReceiveTargets
{
public:
    // The open editor window with this WinId, or nullptr.
    using Find = std::function<EditorWindow *(int id)>;
    // A new editor window for received data; never nullptr.
    using Open = std::function<EditorWindow *()>;

    EditorTargets(Find find, Open open);

    bool isOpen(int id) override;
    int openNew() override;
    void setReceiving(int id, bool receiving) override;
    int append(int id, const char *bytes, qsizetype count) override;
    void setWrapped(int id, bool wrapped) override;

private:
    EditorWindow *editor(int id);
    // Tells onCountGrew when the window shows a partial line late.
    void watch(EditorWindow *window);

    Find find_;
    Open open_;
    QPointer<EditorWindow> last_;
    std::shared_ptr<EditorTargets *> self_ = std::make_shared<EditorTargets *>(this);
};
