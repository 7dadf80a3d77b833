// The main window's part of the port setup: filling the port lists, loading
// and saving the choices, and opening a port with the current choices.
#include "shell/main_form.h"

#include "devices/serial_port_list.h"
#include "os/ini_file.h"
#include "serial/rezovov32.h"
#include "settings/net_util.h"
#include "shell/comms_setup.h"
#include "transfer/port_relay.h"
#include "transfer/relay_capture.h"
#include "ui/command_guard.h"
#include "widgets/drop_down_list.h"
#include "widgets/radio_group.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

namespace
{

const QString ComSettings = QStringLiteral("COMSETTINGS");

} // namespace

void TMainForm::CreatePorts()
{
    FirstPort = new TREZOvov32(this);
    FirstPort->setObjectName(QStringLiteral("FirstPort"));
    SecondPort = new TREZOvov32(this);
    SecondPort->setObjectName(QStringLiteral("SecondPort"));
    TransferPort = new TREZOvov32(this);
    TransferPort->setObjectName(QStringLiteral("TransferPort"));
    ConnectRelay();
}

void TMainForm::DestroyPorts()
{
    // Not stopped first: destroying a port stops it.
    delete FirstPort;
    FirstPort = nullptr;
    delete SecondPort;
    SecondPort = nullptr;
    delete TransferPort;
    TransferPort = nullptr;
    Relay.reset();
    // After the ports, so that it records their closing.
    EndCapture();
}

void TMainForm::ListSerialPorts()
{
    QStringList paths;
    QStringList toolTips;
    const std::vector<SerialPortEntry> ports = SerialPortList(GetIniFileName()).ports();
    for (const SerialPortEntry &entry : ports) {
        paths << entry.path;
        toolTips << entry.description;
    }
    CommsSetup->ComPorts->setItems(paths, toolTips);
    CommsSetup->OtherComPorts->setItems(paths, toolTips);
    // The entries stay the paths and addresses a port opens; a network
    // port shows its key name beside the address.
    for (int i = 0; i < static_cast<int>(ports.size()); ++i) {
        CommsSetup->ComPorts->button(i)->setText(ports[static_cast<std::size_t>(i)].label());
        CommsSetup->OtherComPorts->button(i)->setText(ports[static_cast<std::size_t>(i)].label());
    }
    CommsSetup->ComPorts->setItemIndex(0);
    CommsSetup->OtherComPorts->setItemIndex(1);
}

void TMainForm::LoadPortSettings()
{
    const IniFile ini(GetIniFileName());
    // A stored position beyond the list falls back to the defaults; a
    // negative one passes the test and leaves the group without a choice.
    const int port = ini.readInteger(ComSettings, QStringLiteral("PORT"), 0);
    CommsSetup->ComPorts->setItemIndex(port < CommsSetup->ComPorts->count() ? port : 0);
    const int second = ini.readInteger(ComSettings, QStringLiteral("PORTSECOND"), 1);
    CommsSetup->OtherComPorts->setItemIndex(second < CommsSetup->OtherComPorts->count() ? second
                                                                                        : 1);
    CommsSetup->BaudRate->setItemIndex(ini.readInteger(ComSettings, QStringLiteral("BAUDRATE"), 0));
    CommsSetup->Parity->setItemIndex(ini.readInteger(ComSettings, QStringLiteral("PARITY"), 0));
    CommsSetup->DataBits->setItemIndex(ini.readInteger(ComSettings, QStringLiteral("DATABITS"), 3));
    CommsSetup->StopBits->setItemIndex(ini.readInteger(ComSettings, QStringLiteral("STOPBITS"), 0));
    CommsSetup->HandShaking->setChecked(
        ini.readBool(ComSettings, QStringLiteral("HANDSHAKING"), false));
    CommsSetup->SoftHandShaking->setChecked(
        ini.readBool(ComSettings, QStringLiteral("SOFTHANDSHAKING"), false));
}

void TMainForm::SavePortSettings()
{
    // All the line's settings reach the file together: a program killed
    // half-way must not leave a new port with the old speed.
    IniWriteBatch together(GetIniFileName());
    IniFile ini(GetIniFileName());
    ini.writeInteger(ComSettings, QStringLiteral("PORT"), CommsSetup->ComPorts->itemIndex());
    ini.writeInteger(ComSettings, QStringLiteral("PORTSECOND"),
                     CommsSetup->OtherComPorts->itemIndex());
    ini.writeInteger(ComSettings, QStringLiteral("BAUDRATE"), CommsSetup->BaudRate->itemIndex());
    ini.writeInteger(ComSettings, QStringLiteral("PARITY"), CommsSetup->Parity->itemIndex());
    ini.writeInteger(ComSettings, QStringLiteral("DATABITS"), CommsSetup->DataBits->itemIndex());
    ini.writeInteger(ComSettings, QStringLiteral("STOPBITS"), CommsSetup->StopBits->itemIndex());
    ini.writeBool(ComSettings, QStringLiteral("HANDSHAKING"), CommsSetup->HandShaking->isChecked());
    ini.writeBool(ComSettings, QStringLiteral("SOFTHANDSHAKING"),
                  CommsSetup->SoftHandShaking->isChecked());
    together.commit();
    UpdateRuduvovTitles();
}

void TMainForm::CopyPortSettings(TREZOvov32 *Port, int PortIndex)
{
    // The port name comes from the first list whichever group chose the
    // position; both lists hold the same entries. Nothing chosen raises the
    // list error before anything on the port changes.
    Port->setNewComport(CommsSetup->ComPorts->item(PortIndex));
    Port->setBaudRateOrdinal(CommsSetup->BaudRate->itemIndex());
    Port->setParityOrdinal(CommsSetup->Parity->itemIndex());
    Port->setDataBitsOrdinal(CommsSetup->DataBits->itemIndex());
    Port->setStopBitsOrdinal(CommsSetup->StopBits->itemIndex());
    Port->setHandShaking(CommsSetup->HandShaking->isChecked());
    Port->setSoftHandShaking(CommsSetup->SoftHandShaking->isChecked());
}

void TMainForm::OpenTransferPort()
{
    TransferPort->StopComm();
    CopyPortSettings(TransferPort, CommsSetup->ComPorts->itemIndex());
    NamingPort(TransferPort->NewComport(), [this] { TransferPort->StartComm(); });
}

void TMainForm::NamingPort(const QString &portName, const std::function<void()> &open)
{
    try {
        open();
    } catch (const ECommsError &e) {
        // The fixed text stays the message; a shop with two adapters needs
        // to know which one, and the system's reason says why.
        QString detail = e.detail();
        if (!portName.isEmpty() && !detail.contains(portName))
            detail = detail.isEmpty() ? portName : portName + QStringLiteral(": ") + detail;
        throw ECommsError(e.message(), detail);
    }
}

void TMainForm::ConfigureButtClick(QObject * /*Sender*/)
{
    CommsSetup->showOver(this);
}

void TMainForm::Button1Click(QObject * /*Sender*/)
{
    CommsSetup->hide();
}

void TMainForm::CommsSetupClose(QObject * /*Sender*/)
{
    SavePortSettings();
}

void TMainForm::ConnectPortSetup()
{
    connect(ConfigureButt, &QPushButton::clicked, this,
            [this] { CommandGuard::run([this] { ConfigureButtClick(ConfigureButt); }); });
    connect(RS232port1, &QAction::triggered, this,
            [this] { CommandGuard::run([this] { ConfigureButtClick(RS232port1); }); });
    connect(CommsSetup->Button1, &QPushButton::clicked, this,
            [this] { CommandGuard::run([this] { Button1Click(CommsSetup->Button1); }); });
    CommsSetup->OnClose = [this](QObject *Sender) { CommsSetupClose(Sender); };
}
