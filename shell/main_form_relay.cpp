// The main window's part of the relay: the two monitor windows, their
// titles, and the wiring of their Start and Stop to the relay (PortRelay),
// which forwards what one port receives to the other and hands it to the
// monitor of its direction.
#include "shell/main_form.h"

#include "monitor/ruduvov1.h"
#include "serial/rezovov32.h"
#include "shell/comms_setup.h"
#include "transfer/port_relay.h"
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

void TMainForm::ConnectRelay()
{
    Relay = std::make_unique<PortRelay>(FirstPort, SecondPort);
    // A monitor is cleared before it goes (DestroyRuduvovs), so a block
    // still on its way then finds none.
    Relay->setWatcher(PortRelay::First, {[this](const QByteArray &block) {
                                             if (FirstRuduvov)
                                                 FirstRuduvov->AddReceivedData(block);
                                         },
                                         [this] {
                                             if (FirstRuduvov)
                                                 FirstRuduvov->ShowStopped();
                                         },
                                         [this](const std::uint8_t *bytes, std::size_t count) {
                                             if (FirstRuduvov)
                                                 FirstRuduvov->AddReceivedBytes(bytes, count);
                                         }});
    Relay->setWatcher(PortRelay::Second, {[this](const QByteArray &block) {
                                              if (SecondRuduvov)
                                                  SecondRuduvov->AddReceivedData(block);
                                          },
                                          [this] {
                                              if (SecondRuduvov)
                                                  SecondRuduvov->ShowStopped();
                                          },
                                          [this](const std::uint8_t *bytes, std::size_t count) {
                                              if (SecondRuduvov)
                                                  SecondRuduvov->AddReceivedBytes(bytes, count);
                                          }});
    Relay->setErrorReport([] { CommandGuard::reportCurrentException(); });
}

void TMainForm::RuduvovStart(int Side)
{
    // The port name is the entry of the one port list at the group's
    // position; both groups list the same devices.
    const int index = Side == PortRelay::First ? CommsSetup->ComPorts->itemIndex()
                                               : CommsSetup->OtherComPorts->itemIndex();
    Relay->start(PortRelay::Side(Side), [&](TREZOvov32 &port) { CopyPortSettings(&port, index); });
}

void TMainForm::FirstRuduvovStart(QObject * /*Sender*/)
{
    RuduvovStart(PortRelay::First);
}

void TMainForm::SecondRuduvovStart(QObject * /*Sender*/)
{
    RuduvovStart(PortRelay::Second);
}

void TMainForm::FirstRuduvovStop(QObject * /*Sender*/)
{
    Relay->stop(PortRelay::First);
}

void TMainForm::SecondRuduvovStop(QObject * /*Sender*/)
{
    Relay->stop(PortRelay::Second);
}

void TMainForm::FirstPortReceiveData(const void *Buffer, std::uint16_t BufferLength)
{
    Relay->received(PortRelay::First, Buffer, BufferLength);
}

void TMainForm::SecondPortReceiveData(const void *Buffer, std::uint16_t BufferLength)
{
    Relay->received(PortRelay::Second, Buffer, BufferLength);
}

void TMainForm::RelayPortHangup(QObject *Sender)
{
    Relay->hangup(Sender);
}
