#pragma once
// printf-style formatting into a std::string; g++ 12 has no <format> yet.
#include <string>

std::string strf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The errno text of `err`, for messages that say why.
std::string errnoText(int err);
