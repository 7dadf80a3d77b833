#pragma once
// The serial driver's diagnostics. Tracing is off unless a trace file has
// been named; each call then appends one line to it (and hands the line to
// the trace sink, when one is set). Any thread may trace.
//
// Constructing a port clears the trace file name, so nothing traces unless
// the owner switches it on after creating its ports (see docs/TRACING.md).
#include <QString>
#include <functional>

void TraceLine(const QString &text);
// Traces `prefix` followed by the system's text for `errorCode` (an errno):
//   <prefix>system error "<text>"
void TraceError(int errorCode, const QString &prefix);

// The trace setting: the file that receives trace lines; empty switches
// tracing off.
void SetTraceFileName(const QString &fileName);
QString TraceFileName();
// Also receives every trace line while tracing is on (tests capture lines
// with it). An empty function removes it.
void SetTraceSink(std::function<void(const QString &)> sink);
