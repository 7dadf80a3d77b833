#pragma once
// The detail line of a message that tells the user a port was lost: which
// port, and why, as far as its threads could tell.
#include <QString>

class SerialPort;

// "PORT: REASON", or just the port when no reason is known.
QString portLossDetail(const SerialPort &port);
