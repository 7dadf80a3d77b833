#include "monitor/monitor_lines.h"

MonitorLineAssembler::MonitorLineAssembler(const QLocale &locale) : stamps_(locale) {}

void MonitorLineAssembler::setControlNames(const ControlNameTable &names)
{
    renderer_.build(names);
    // The renderings' widths go with them.
    widthMetrics_ = -1;
}
