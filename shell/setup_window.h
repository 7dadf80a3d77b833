#pragma once
// The floating "First Comms Setup" tool window. Its controls are the only
// place the port choices and line parameters live: whoever opens a port reads
// them at that moment. The main window fills the port lists, loads and saves
// the choices and handles the buttons; this class builds the window, keeps
// its Tab order and remembers the choices it was shown with, for Cancel.
#include <QList>
#include <QWidget>

#include <functional>

class DropDownList;
class QCheckBox;
class QGroupBox;
class QPushButton;
class RadioGroup;

class SetupWindow : public QWidget
{
    Q_OBJECT
public:
    explicit SetupWindow(QWidget *owner);

    // Built by the constructor; null only while it runs.
    RadioGroup *ComPorts = nullptr;      // "First Com Port"
    RadioGroup *OtherComPorts = nullptr; // "Second Com Port"
    QGroupBox *BaudRateBox = nullptr;    // "&Baud Rate", holds BaudRate
    DropDownList *BaudRate = nullptr;
    RadioGroup *Parity = nullptr;
    RadioGroup *DataBits = nullptr;
    RadioGroup *StopBits = nullptr;
    QCheckBox *HandShaking = nullptr;
    QCheckBox *SoftHandShaking = nullptr; // "Software handshaking (XON/XOFF)"
    QPushButton *OkButton = nullptr;      // "&Ok"
    QPushButton *CancelButton = nullptr;  // "Cancel", and the Escape key

    // Shows the window, the first time centred over `owner`'s frame; after
    // that it comes back where the user left it.
    void showOver(const QWidget *owner);
    // Puts back the choices the window had when it was last shown.
    void restoreShownChoices();

    // Raised only when the user closes the window with its close box; the
    // window is already hidden then. Hiding it by any other way raises nothing.
    std::function<void(QObject *sender)> OnClose;

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct Shown {
        int port, second, baud, parity, dataBits, stopBits;
        bool handShaking, softHandShaking;
    };

    void fitCheckBoxes();
    void orderTabStops();

    bool Placed = false;
    Shown ShownChoices{};
    QList<QWidget *> TabStops;
};
