#pragma once
// The transfers of the main window: Send, Line by line, Receive and Stop of
// the toolbar and the editors, on the transfer port. A send is a SendJob
// taking the active editor's lines (EditorSendSource) and showing its
// progress in the status panel; received data go through the ReceiveSink
// into the target editor (EditorTargets), found by its WinId. A port lost
// while receiving is told once, naming the port and why.
//
// With a machine chosen on the toolbar, a transfer opens the machine's
// port with its line, a send frames the program as its control takes it
// (SendFramer, inside the SendJob) and a receive reads through the
// machine's ReceiveDecoder: punch codes dropped, its end of block one line
// end, and its end of a program (a closing `%`, ETX, `%%`) ending the
// receive. The status panel names the machine and says how a receive
// ended, or that it is incomplete. Without one, everything is as it was.
#include "machine/machine_profile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class EditorTargets;
class EditorWindow;
class PortSettings;
class QLabel;
class QObject;
class QTimer;
class ReceiveDecoder;
class ReceiveSink;
class SendJob;
class SerialPort;

// The status panel's fields that show a transfer's progress.
struct TransferPanel {
    QLabel *Sent;
    QLabel *SentOf;
    QLabel *Sending; // the line being sent
    QLabel *Received;
    // The chosen machine, and how its last receive ended; may be null.
    QLabel *Machine = nullptr;
    QLabel *Rate = nullptr; // characters per second and time left, during a send
};

class TransferCommands
{
public:
    // The editor windows a transfer works on, as the document commands keep
    // them.
    struct Editors {
        // The active child window when it is an editor window, else nullptr.
        std::function<EditorWindow *()> active;
        // The open editor window with this WinId, or nullptr.
        std::function<EditorWindow *(int WinId)> find;
        // A new untitled editor window under `Caption`.
        std::function<EditorWindow *(const QString &Caption)> create;
    };

    // The editor windows come from `editors`, the port's choices from
    // `ports`; the progress goes to `panel`.
    TransferCommands(Editors editors, const PortSettings &ports, TransferPanel panel);
    ~TransferCommands();

    // The toolbar's chosen machine; none (the default) for "(no machine)".
    using ChosenMachine = std::function<std::optional<MachineProfile>()>;
    void setMachineSource(ChosenMachine chosen) { Machine = std::move(chosen); }
    // The status panel shows the machine chosen now.
    void ShowMachine();

    // TransferPort once it exists; nullptr once it is gone.
    void setPort(SerialPort *Port) { TransferPort = Port; }

    // Sends the active editor's text out of the port, whole, or line by
    // line with a question between lines when Sender is named "SendOne".
    // Returns when the send has ended; events run meanwhile.
    void Send(QObject *Sender);
    // Ends a send after its current line and stops receiving.
    void Stop();
    // Chooses the receive target, opens the port unless a send owns it, and
    // attaches ReceiveData.
    void Receive();
    // The port's OnReceiveData: appends the block to the receive target.
    void ReceiveData(const void *Buffer, std::uint16_t BufferLength);
    // The port's OnRequestHangup once receiving: the device went (an
    // adapter unplugged, the peer gone). Says so, naming the port, shows the
    // target idle and closes the port, so the next Receive opens it afresh.
    void Hangup();

    // True from the start of a send until it has ended.
    bool IsSending() const;
    // Ends a running send after its current line, the port left as it is
    // (the window closes, the program ends).
    void StopSending();
    // No receive target and a count of 0, as at start.
    void ResetReceive();
    // A send's rate and the time it still needs, as the status panel
    // shows it ("960 chars/s, 1:05 left"); empty while too little has gone
    // to tell.
    static QString RateText(qint64 sent, qint64 elapsedMs, qint64 total);

private:
    std::optional<MachineProfile> ChosenNow() const;
    // A block from the line, through the machine's decoder when it has one.
    void Deliver(const char *Bytes, qsizetype Count);
    // The machine's end of a program came: the receive is over.
    void EndMachineReceive();
    // The machine receive ended before its end of a program (`why`).
    void MachineReceiveIncomplete(const QString &why);
    void ShowMachineNote(const QString &note);

    const Editors Windows;
    ChosenMachine Machine;
    const PortSettings &Ports;
    const TransferPanel Panel;
    SerialPort *TransferPort = nullptr;
    std::unique_ptr<SendJob> Job;
    // The last send on the port's current opening ended with its loss, and
    // said so.
    bool TransferLossTold = false;
    // The running send ends at the user's Stop (not at the window's
    // closing), and says where the machine stopped.
    bool StopAsked = false;
    // The sink takes the port's blocks into the target editor window, which
    // Targets finds by its WinId.
    std::unique_ptr<EditorTargets> Targets;
    std::unique_ptr<ReceiveSink> Receiver;
    // The running machine receive's: its profile and decoder (null without
    // a machine), whether its end came, whether anything came, and the
    // quiet time that makes it incomplete.
    std::optional<MachineProfile> ReceiveMachine;
    std::unique_ptr<ReceiveDecoder> Decoder;
    bool ReceiveEnded = false;
    bool ReceiveGotBytes = false;
    QByteArray Decoded;
    std::unique_ptr<QTimer> Quiet;
};
