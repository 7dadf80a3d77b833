#pragma once
// An editor window as the source of a send: its lines from the start, its
// colours while it is being sent. A window closed during the send is not
// used any further.
#include "transfer/send_job.h"

#include <QPointer>

class EditorWindow;

class EditorSendSource : public SendSource
{
public:
    explicit EditorSendSource(EditorWindow *editor);

    bool alive() const override;
    qint64 totalChars() const override;
    void begin() override;
    bool nextLine(QByteArray &line) override;
    // The line in the editor's margin (ProgramEditor::setSendingLine).
    void showLineUnderWay(qint64 line) override;
    void end() override;

private:
    QPointer<EditorWindow> editor_;
};
