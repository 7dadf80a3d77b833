#pragma once
// The name a received program is stored under, read from its first line.
#include <string>

// "O1000", ":1000" and "O1000 (BRACKET)" give "O1000"; "<NAME>" gives NAME;
// "BEGIN PGM NAME MM" gives NAME; anything else "program".
std::string programNameFromLine(const std::string &firstLine);

// The letters, digits, "_" and "-" of `text`, at most 32 of them: what a
// file name can safely hold.
std::string fileSafeName(const std::string &text);

// `text` without the blanks and tabs at either end.
std::string trimmedText(const std::string &text);
