#pragma once
// kescomm-cli compare: whether two part programs are the same program, by
// the rule the Compare window and the DNC server's check share
// (text/program_compare.h), and where they differ.
#include <QString>

// 0 equal, 1 different (the differing lines on standard output, briefly),
// 2 a file could not be read (why on standard error).
int runCompare(const QString &first, const QString &second, bool ignoreBlockNumbers);
