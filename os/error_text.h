#pragma once
// The system's text for an errno value, as strerror gives it, for the
// detail line of an error box or a trace. Safe on any thread: strerror may
// hand every caller the same buffer.
#include <QString>

QString systemErrorText(int errnum);
