#pragma once
// A fake /sys in a folder, with the shapes the kernel gives: class/tty/<name>
// links into devices/, serial_core ttys with a "type" attribute, usb-serial
// ports below their USB interface, cdc-acm ttys on the interface itself,
// virtual consoles without a device.
#include <QString>

namespace testsupport
{

class FakeSysfs
{
public:
    // Makes <root>/class/tty.
    explicit FakeSysfs(const QString &root);

    QString classTty() const { return Root + QStringLiteral("/class/tty"); }

    // A tty whose device is the folder `deviceDir` (relative to devices/);
    // `type` is serial_core's attribute, none when null.
    void tty(const QString &name, const QString &deviceDir, const char *type = nullptr);
    // A tty with no device behind it (a virtual console, ptmx).
    void virtualTty(const QString &name);
    // A USB device folder (relative to devices/) with the attributes that
    // name its maker and product; null leaves one out.
    void usbDevice(const QString &dir, const char *manufacturer, const char *product);

    // A symbolic link; throws when it cannot be made.
    static void link(const QString &target, const QString &linkPath);

private:
    QString Root;
};

} // namespace testsupport
