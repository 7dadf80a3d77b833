#include "os/error_text.h"

#include <cstring>

QString systemErrorText(int errnum)
{
    // GNU strerror_r returns the text, which need not be in the buffer.
    char buffer[256];
    return QString::fromLocal8Bit(::strerror_r(errnum, buffer, sizeof buffer));
}
