#pragma once
// Whether a file holds a part program, so the G-code colours go only where
// they mean something: a log, a table or a settings file coloured as G-code
// is noise, and its style bytes cost as much memory as its text.
//
// The rule, by the file name first:
// - a part program's extension (.nc .cnc .fnc .fnl .rob .tap .ngc .gcode
//   .mpf .spf .min .eia .iso .ptp .h .pgm .prg .anc .dnc .mcr) or a name
//   that is an O-number ("O1234", "o0001.txt" too) says yes;
// - a text or data file's extension (.txt .log .csv .ini .cfg .conf .json
//   .xml .html .htm .md .c .cpp .py .sh and the like) says no;
// - anything else (no extension, an unknown one, an untitled window) is
//   judged by its text: yes when the first line that is not empty begins
//   as a program does ('%', a comment '(' or ';', a block skip '/', or one
//   of the letters O N G M T F S X Y Z followed by a digit), otherwise no.
//   An empty text says yes: what is typed into a new window is a program.
#include <QByteArrayView>
#include <QString>

enum class ProgramKind { PartProgram, NotAProgram, ByContent };

// The verdict of the name alone.
ProgramKind programKindOfName(const QString &fileName);
// The verdict of the text's first line with content (only the first few
// KiB are looked at).
bool textLooksLikeProgram(QByteArrayView text);
// Both together: the name, and the text where the name leaves it open.
bool isPartProgram(const QString &fileName, QByteArrayView text);
