#pragma once
// A program restarted part-way: from a block number, a line or a tool
// change, after a broken tool or an interrupted run.
//
// What goes out: the program's start (its leading `%` lines and its
// O-number, Siemens path or BEGIN PGM line), then, when the machine asks
// for it, one block that sets the modal state in force at the restart line
// (the last word of each modal group before it, after RS274/NGC; cutter
// compensation always off), then the program from the restart line on.
// docs/DNC.md lists the groups.
#include "dnc/program_request.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

struct RestartPlan {
    bool ok = false;
    QString error;            // when not ok: why ("no block N100")
    QByteArrayList lines;     // what is sent, line by line, without line ends
    qsizetype startLines = 0; // how many of `lines` are the program's start
    qsizetype stateLines = 0; // how many follow it as the modal state
    qint64 fromLine = 0;      // the program's line (1-based) the rest begins at
    QStringList warnings;     // what the operator should look at before running
};

// `program`: the file's bytes (CR LF, LF or CR line ends).
RestartPlan planRestart(const QByteArray &program, const RestartPoint &at, bool withState);

// The modal state in force before line `index` (0-based) of `lines`, as
// one block (a second, `T<n>`, when another tool is already preselected);
// empty when nothing modal was set. Any warnings are added to `warnings`.
QByteArrayList modalStateBlock(const QByteArrayList &lines, qsizetype index, QStringList &warnings);
