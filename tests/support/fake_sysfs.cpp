/*
 * Builds a small copy of the sysfs tree for serial ports: real folders below devices/, and links
 * in class/tty that lead to them. The links are relative, so they stay inside the tree wherever
 * its root lies.
 */
#include "fake_sysfs.h"

#include "temp_dir.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace testsupport
{

FakeSysfs::FakeSysfs(const QString &root) : Root(root)
{
    QDir().mkpath(classTty());
}

void FakeSysfs::tty(const QString &name, const QString &deviceDir, const char *type)
{
    const QString ttyDir = "devices/" + deviceDir + "/tty/" + name;
    QDir().mkpath(Root + "/" + ttyDir);
    if (type)
        writeFile(Root + "/" + ttyDir + "/type", QByteArray(type) + "\n");
    // Two steps up from devices/D/tty/N is devices/D, the folder of the device itself.
    link("../..", Root + "/" + ttyDir + "/device");
    link("../../" + ttyDir, classTty() + "/" + name);
}

void FakeSysfs::virtualTty(const QString &name)
{
    const QString dir = "devices/virtual/tty/" + name;
    QDir().mkpath(Root + "/" + dir);
    // No "device" link is made here, which sets a virtual tty apart.
    link("../../" + dir, classTty() + "/" + name);
}

void FakeSysfs::usbDevice(const QString &dir, const char *manufacturer, const char *product)
{
    const QString path = Root + "/devices/" + dir;
    QDir().mkpath(path);
    writeFile(path + "/idVendor", "0403\n");
    if (manufacturer)
        writeFile(path + "/manufacturer", QByteArray(manufacturer) + "\n");
    if (product)
        writeFile(path + "/product", QByteArray(product) + "\n");
}

void FakeSysfs::link(const QString &target, const QString &linkPath)
{
    // An existing entry is not replaced, so adding the same tty name twice throws.
    if (!QFile::link(target, linkPath))
        throw std::runtime_error("cannot make link " + linkPath.toStdString());
}

} // namespace testsupport
