#pragma once
// Block numbers (N words) of a whole program: renumbering and removing
// them. Both work on the editor's text (lines separated by CR; a LF is
// read as a line end as well and kept) in one pass, so a program of any
// size takes about as long as copying it.
//
// What a control reads as the block number is the N word that begins a
// block (findBlockNumber): an N in a comment, or after another word, is
// left as it is, as are the O-number line, '%' lines and lines that hold
// only a comment.
#include <QByteArray>
#include <QByteArrayView>

struct RenumberOptions {
    qint64 start = 10;
    qint64 step = 10;
    // Digits at least, zero-padded ("N0010" with 4); 0 or 1: as many as
    // the number has.
    int width = 0;
    // false: only the blocks that have a number get a new one; true: every
    // block that holds a word does, one without a number gets it in front.
    bool everyBlock = false;
};

// The text with its blocks numbered start, start + step, ... in order.
QByteArray renumberBlocks(QByteArrayView text, const RenumberOptions &options);
// The text without block numbers: each number that begins a block goes,
// with the blanks after it.
QByteArray removeBlockNumbers(QByteArrayView text);
