#pragma once
// Where received data go: every block the transfer port delivers is
// appended to the receive target, in the order the port delivered it, and
// the target's character count is reported for the Received panel.
//
// The target is remembered by its WinId and looked up for every block;
// when it has been closed, the next block opens a new target, which takes
// the rest. The sink knows targets only through ReceiveTargets: the main
// window's editor windows (EditorTargets), a file for a command line.
//
// Everything runs on the main thread. The handler is never nested: a block
// that comes while one is being handled (a box opened on the way runs the
// event loop) waits in a backlog behind it, so the order holds.
#include "os/grid_pacer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class QTimer;

// The windows a receive writes into, known by their WinId (1, 2, 3, ...,
// never reused within a run).
class ReceiveTargets
{
public:
    virtual ~ReceiveTargets() = default;
    // Whether the target with this id is still open.
    virtual bool isOpen(int id) = 0;
    // Opens a new target (an "RS232 Receive" window) and returns its id.
    virtual int openNew() = 0;
    // Shows the target as receiving, or idle; nothing when it is gone.
    virtual void setReceiving(int id, bool receiving) = 0;
    // Appends received bytes by the received-text rules of the target and
    // returns its character count afterwards.
    virtual int append(int id, const char *bytes, qsizetype count) = 0;
    // Lays the target's lines out wrapped or not; nothing when it is gone.
    virtual void setWrapped(int id, bool wrapped) = 0;

    // Set by the sink: a target's character count grew without a block
    // (its partial last line was shown after the line went quiet).
    std::function<void(int id, int chars)> onCountGrew;
};

class ReceiveSink : public QObject
{
public:
    explicit ReceiveSink(ReceiveTargets &targets, QObject *parent = nullptr);
    ~ReceiveSink() override;

    // The receive target's WinId (ReceiveWinId); -1 before the first.
    int targetId() const { return targetId_; }
    void setTargetId(int id) { targetId_ = id; }
    // The target's character count after the last block (ReceivedChars).
    int receivedChars() const { return receivedChars_; }
    // ReceivedChars back to 0; the count last shown stays.
    void resetCount() { receivedChars_ = 0; }
    // The target, when it is still open, shows idle until its next block.
    void showIdle();
    // A target shown unwrapped during a flood is wrapped again at once.
    void rewrap();

    // One block from the port (ReceiveData).
    void receive(const char *bytes, qsizetype count);

    // With software handshaking on, the line's DC1 and DC3 are the
    // machine's XON and XOFF: they pace the line and are never part of the
    // program, so they are taken out before the target sees the block.
    void setFlowControlDropped(bool dropped) { flowControlDropped_ = dropped; }
    bool flowControlDropped() const { return flowControlDropped_; }

    // Shows the count; called at most once per period of the receiving
    // editor's grid while data stream in (the first block after a quiet
    // spell at once), and always with the latest count in the end.
    std::function<void(int chars)> onShowCount;
    // How many blocks the port holds that the sink has not been given yet
    // (how far the main thread lags behind the line); 0 when unset.
    std::function<std::int64_t()> pendingBlocks;
    // Called inside a catch block when a timer's work raised, so that the
    // error can be shown; without it the error is dropped.
    std::function<void()> onError;

private:
    void deliver(const char *bytes, qsizetype count);
    void handle(const char *bytes, qsizetype count);
    void showCount();
    void showDueCount();
    void noteRate(int id, qsizetype count);

    ReceiveTargets &targets_;
    int targetId_ = -1;
    int receivedChars_ = 0;

    bool flowControlDropped_ = false;
    bool busy_ = false;
    // Blocks that came while one was being handled, handled in order after.
    std::deque<QByteArray> backlog_;

    // The count is repainted once per grid period at most: a stream of
    // one-byte blocks would otherwise spend its time on text.
    std::unique_ptr<GridPacer> countPacer_;
    int countDue_ = 0;
    int countShown_ = 0;

    // A fast stream is shown unwrapped (see noteRate) until it pauses.
    QTimer *rewrapTimer_ = nullptr;
    QElapsedTimer clock_;
    qint64 burstStartMs_ = 0;
    qint64 burstBytes_ = 0;
    qint64 receivedTotal_ = 0; // bytes of all blocks handled
    qint64 rewrapSeen_ = 0;    // receivedTotal_ when rewrapTimer_ was started
    int unwrappedId_ = -1;
};
