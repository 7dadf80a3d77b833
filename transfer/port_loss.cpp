/*
 * Joins port name and loss reason; an empty reason drops the colon too.
 */
#include "transfer/port_loss.h"

#include "serial/rezovov32.h"

QString portLossDetail(const TREZOvov32 &port)
{
    const QString reason = port.LossReason();
    if (reason.isEmpty())
        return port.NewComport();
    return port.NewComport() + QStringLiteral(": ") + reason;
}
