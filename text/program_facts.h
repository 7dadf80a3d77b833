#pragma once
// What the status panel tells about a program: its size, its lines, its
// program number and the tools it calls. One pass over the text, no copy.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

struct ProgramFacts {
    qsizetype size = 0;    // bytes, line ends included
    qsizetype lines = 0;   // a last line without a line end counts too
    QString programNumber; // "O0001", empty when the program has none
    // The T words outside comments, each spelling once, in order of first
    // use ("T1", "T12", "T0101").
    QList<QByteArray> tools;
};

// The facts of the editor's text (lines end in CR; LF and CR LF count as
// one line end as well).
ProgramFacts programFacts(QByteArrayView text);
