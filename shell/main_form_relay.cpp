// The relay between the two relay ports: each monitor's Start and Stop open
// and close its port; bytes arriving on one port are written to the other
// at once and then shown in that port's monitor.
#include "shell/main_form.h"

#include "monitor/ruduvov1.h"
#include "serial/rezovov32.h"
#include "shell/comms_setup.h"
#include "ui/command_guard.h"
#include "widgets/radio_group.h"
#include "widgets/title_strip.h"

#include <QByteArray>

void TMainForm::CreateRuduvovs()
{
    // The creation order names them Ruduvov1 and Ruduvov1_1, and so their
    // placement sections.
    FirstRuduvov = new TRuduvov1(ClientArea);
    SecondRuduvov = new TRuduvov1(ClientArea);
    FirstRuduvov->OnStart = [this](QObject *Sender) { FirstRuduvovStart(Sender); };
    SecondRuduvov->OnStart = [this](QObject *Sender) { SecondRuduvovStart(Sender); };
    FirstRuduvov->OnStop = [this](QObject *Sender) { FirstRuduvovStop(Sender); };
    SecondRuduvov->OnStop = [this](QObject *Sender) { SecondRuduvovStop(Sender); };
    UpdateRuduvovTitles();
}

void TMainForm::DestroyRuduvovs()
{
    // Cleared before each goes, so a block still on its way finds no
    // monitor rather than a destroyed one.
    TRuduvov1 *first = FirstRuduvov;
    FirstRuduvov = nullptr;
    delete first;
    TRuduvov1 *second = SecondRuduvov;
    SecondRuduvov = nullptr;
    delete second;
}

void TMainForm::UpdateRuduvovTitles()
{
    if (FirstRuduvov) {
        FirstRuduvov->TitleBar->setText(QStringLiteral("Ruduvov 1 - Com ") +
                                        QString::number(CommsSetup->ComPorts->itemIndex() + 1));
    }
    if (SecondRuduvov) {
        SecondRuduvov->TitleBar->setText(
            QStringLiteral("Ruduvov 2 - Com ") +
            QString::number(CommsSetup->OtherComPorts->itemIndex() + 1));
    }
}

void TMainForm::FirstRuduvovStart(QObject * /*Sender*/)
{
    FirstPort->StopComm();
    FirstPort->OnReceiveData = [this](const void *Buffer, std::uint16_t BufferLength) {
        FirstPortReceiveData(Buffer, BufferLength);
    };
    FirstPort->OnRequestHangup = [this](QObject *Sender) { RelayPortHangup(Sender); };
    CopyPortSettings(FirstPort, CommsSetup->ComPorts->itemIndex());
    FirstPort->StartComm();
}

void TMainForm::SecondRuduvovStart(QObject * /*Sender*/)
{
    SecondPort->StopComm();
    SecondPort->OnReceiveData = [this](const void *Buffer, std::uint16_t BufferLength) {
        SecondPortReceiveData(Buffer, BufferLength);
    };
    SecondPort->OnRequestHangup = [this](QObject *Sender) { RelayPortHangup(Sender); };
    // The name is the entry of the one port list at the second group's
    // position; both groups list the same devices.
    CopyPortSettings(SecondPort, CommsSetup->OtherComPorts->itemIndex());
    SecondPort->StartComm();
}

void TMainForm::FirstRuduvovStop(QObject * /*Sender*/)
{
    FirstPort->StopComm();
}

void TMainForm::SecondRuduvovStop(QObject * /*Sender*/)
{
    SecondPort->StopComm();
}

// One call per received byte at full line speed in both directions: the
// handlers take no copy of the block (it stays valid for the call, the
// writer copies what it queues and the monitor keeps only its rendering),
// and catch for themselves rather than wrap each byte in a guarded call.
void TMainForm::FirstPortReceiveData(const void *Buffer, std::uint16_t BufferLength)
{
    if (BufferLength == 0)
        return;
    try {
        if (SecondPort)
            SecondPort->WriteCommData(Buffer, BufferLength);
        if (FirstRuduvov) {
            FirstRuduvov->AddReceivedData(
                QByteArray::fromRawData(static_cast<const char *>(Buffer), BufferLength));
        }
    } catch (...) {
        CommandGuard::reportCurrentException();
    }
}

void TMainForm::SecondPortReceiveData(const void *Buffer, std::uint16_t BufferLength)
{
    if (BufferLength == 0)
        return;
    try {
        if (FirstPort)
            FirstPort->WriteCommData(Buffer, BufferLength);
        if (SecondRuduvov) {
            SecondRuduvov->AddReceivedData(
                QByteArray::fromRawData(static_cast<const char *>(Buffer), BufferLength));
        }
    } catch (...) {
        CommandGuard::reportCurrentException();
    }
}

void TMainForm::RelayPortHangup(QObject *Sender)
{
    // The line is gone (an adapter pulled out, the far end closed): close
    // the port, so that the device can be opened again once it is back,
    // and let its monitor show that it no longer runs. Logging and the
    // counts go on untouched; Start opens the port again.
    CommandGuard::run([this, Sender] {
        TREZOvov32 *port = Sender == FirstPort    ? FirstPort
                           : Sender == SecondPort ? SecondPort
                                                  : nullptr;
        if (!port)
            return;
        port->StopComm();
        if (TRuduvov1 *monitor = port == FirstPort ? FirstRuduvov : SecondRuduvov)
            monitor->ShowStopped();
    });
}
