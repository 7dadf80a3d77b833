/*
 * Builds the text from the port's own getters; an empty reason drops the colon too.
 */
#include "transfer/port_loss.h"

#include "serial/serial_port.h"

QString portLossDetail(const SerialPort &port)
{
    const QString reason = port.LossReason();
    if (reason.isEmpty())
        return port.NewComport();
    return port.NewComport() + QStringLiteral(": ") + reason;
}
