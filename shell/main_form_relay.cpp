// The main window's part of the relay: the two monitor windows, their
// titles, and the wiring of their Start and Stop to the relay (PortRelay),
// which forwards what one port receives to the other and hands it to the
// monitor of its direction.
#include "shell/main_form.h"

#include "monitor/ruduvov1.h"
#include "serial/rezovov32.h"
#include "settings/net_util.h"
#include "shell/port_settings.h"
#include "transfer/port_loss.h"
#include "transfer/port_relay.h"
#include "transfer/relay_capture.h"
#include "ui/command_guard.h"
#include "ui/dialogs.h"
#include "widgets/title_strip.h"

#include <QAction>
#include <QByteArray>
#include <QDir>
#include <QFile>

#include <utility>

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
                                        QString::number(PortChoices->FirstIndex() + 1));
    }
    if (SecondRuduvov) {
        SecondRuduvov->TitleBar->setText(QStringLiteral("Ruduvov 2 - Com ") +
                                         QString::number(PortChoices->SecondIndex() + 1));
    }
}

void TMainForm::ConnectRelay()
{
    Relay = std::make_unique<PortRelay>(FirstPort, SecondPort);
    // A monitor is cleared before it goes (DestroyRuduvovs), so a block
    // still on its way then finds none.
    const std::pair<PortRelay::Side, TRuduvov1 * TMainForm::*> sides[] = {
        {PortRelay::First, &TMainForm::FirstRuduvov},
        {PortRelay::Second, &TMainForm::SecondRuduvov}};
    for (const auto &entry : sides) {
        // A plain copy, not a structured binding: clang before 16 cannot
        // capture one, and the fuzz build uses the distribution's clang.
        TRuduvov1 *TMainForm::*const monitor = entry.second;
        Relay->setWatcher(entry.first,
                          {[this, monitor](const QByteArray &block) {
                               if (TRuduvov1 *shown = this->*monitor)
                                   shown->AddReceivedData(block);
                           },
                           [this, monitor, side = entry.first] {
                               if (TRuduvov1 *shown = this->*monitor)
                                   shown->ShowStopped();
                               RelayPortLost(side);
                           },
                           [this, monitor](const std::uint8_t *bytes, std::size_t count) {
                               if (TRuduvov1 *shown = this->*monitor)
                                   shown->AddReceivedBytes(bytes, count);
                           }});
    }
    Relay->setErrorReport([] { CommandGuard::reportCurrentException(); });
}

void TMainForm::RuduvovStart(int Side)
{
    // The port name is the entry of the one port list at the group's
    // position; both groups list the same devices.
    const int index =
        Side == PortRelay::First ? PortChoices->FirstIndex() : PortChoices->SecondIndex();
    // No choice at all raises the list's own error from CopyPortSettings.
    PortSettings::NamingPort(PortChoices->PortName(index), [&] {
        Relay->start(PortRelay::Side(Side),
                     [&](TREZOvov32 &port) { PortChoices->CopyPortSettings(port, index); });
    });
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

void TMainForm::RelayPortLost(int Side)
{
    // The other direction goes on; the box says which line went and why,
    // for whoever comes back to a relay left running.
    const TREZOvov32 *port = Side == PortRelay::First ? FirstPort : SecondPort;
    dialogs().message(QStringLiteral("The port closed during the relay !"), portLossDetail(*port));
}

void TMainForm::CaptureRelay1Click()
{
    if (RelayCaptureRun) {
        EndCapture();
        return;
    }
    // Checked only once a capture runs.
    CaptureRelay1->setChecked(false);
    FileDialogOptions options;
    options.title = QStringLiteral("Capture relay");
    options.initialDir = CaptureFolder.isEmpty() ? GetAppDir() : CaptureFolder;
    const std::optional<QString> folder = dialogs().folderName(options);
    if (!folder)
        return;
    const QString chosen = QDir(*folder).absolutePath();
    // A capture is evidence; one is not replaced without a word.
    if (QFile::exists(QDir(chosen).filePath(QStringLiteral("timeline.txt"))) &&
        dialogs().confirmOkCancel(QDir::toNativeSeparators(chosen) +
                                  QStringLiteral(" holds a relay capture already. Replace it?")) !=
            DialogAnswer::Ok) {
        return;
    }
    auto capture = std::make_unique<RelayCapture>(chosen);
    capture->OnFailed = [this](const QString &message) {
        // Ended by itself (the disk full or too slow): the files are
        // closed; the relay goes on.
        QMetaObject::invokeMethod(
            this,
            [this, message] {
                EndCapture();
                dialogs().error(message, QString());
            },
            Qt::QueuedConnection);
    };
    CaptureFolder = chosen;
    if (FirstPort)
        FirstPort->SetReadTap(capture->tap(RelayCapture::First));
    if (SecondPort)
        SecondPort->SetReadTap(capture->tap(RelayCapture::Second));
    RelayCaptureRun = std::move(capture);
    CaptureRelay1->setChecked(true);
}

void TMainForm::EndCapture()
{
    if (FirstPort)
        FirstPort->SetReadTap(nullptr);
    if (SecondPort)
        SecondPort->SetReadTap(nullptr);
    RelayCaptureRun.reset();
    if (CaptureRelay1)
        CaptureRelay1->setChecked(false);
}
