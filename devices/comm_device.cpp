/*
 * Turns a device name into an open device and puts device failures into words. openCommDevice
 * tries the registered names first, then network addresses, and takes anything else as a device
 * path. The registered names live in one table for the whole process, guarded by its mutex, which
 * a CommDeviceRegistration enters on construction and leaves on destruction.
 */
#include "devices/comm_device.h"
#include "devices/network_address.h"
#include "devices/network_comm_device.h"
#include "devices/posix_comm_device.h"
#include "os/error_text.h"

#include <QHash>
#include <cerrno>
#include <mutex>

namespace
{

struct Registry {
    std::mutex mutex;
    QHash<QString, CommDeviceRegistration::Factory> factories;
};

Registry &registry()
{
    // Built on first use, so a registration made during static initialization also finds it ready.
    static Registry r;
    return r;
}

} // namespace

CommDeviceRegistration::CommDeviceRegistration(QString name, Factory factory)
    : name_(std::move(name))
{
    std::lock_guard lock(registry().mutex);
    // A name that is already in the table gets the new factory in place of the old one.
    registry().factories.emplace(name_, std::move(factory));
}

CommDeviceRegistration::~CommDeviceRegistration()
{
    std::lock_guard lock(registry().mutex);
    registry().factories.remove(name_);
}

CommOpenResult openCommDevice(const QString &name)
{
    CommDeviceRegistration::Factory factory;
    {
        // The factory is copied out and called after the lock is released, so it may itself
        // register names or open devices without a deadlock.
        std::lock_guard lock(registry().mutex);
        factory = registry().factories.value(name);
    }
    if (factory)
        return factory();
    if (isNetworkAddress(name))
        return NetworkCommDevice::open(name);
    return PosixCommDevice::open(name);
}

QString CommDevice::describeLoss(const CommResult &r) const
{
    if (r.status == CommStatus::Ok)
        return QStringLiteral("the line was hung up");
    const QString system = r.error != 0 ? systemErrorText(r.error) : QString();
    if (r.status == CommStatus::Gone) {
        return system.isEmpty() ? QStringLiteral("the device is gone")
                                : QStringLiteral("the device is gone (%1)").arg(system);
    }
    return system.isEmpty() ? QStringLiteral("the device failed") : system;
}

QString describeOpenError(int errnum)
{
    switch (errnum) {
    case 0:
        return {};
    case EACCES:
    case EPERM:
        return QStringLiteral("Permission denied — is your user in the dialout group?");
    case EBUSY:
    case EWOULDBLOCK:
        return QStringLiteral("Device or resource busy");
    default:
        return systemErrorText(errnum);
    }
}
