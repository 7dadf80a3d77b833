#pragma once
// EIA RS-244, the punched-tape code older controls read and punch: eight
// channels, channel 5 the odd parity bit, channel 8 alone the end of
// block. It has one case of letters, the digits, blank, a few signs and
// the control-out/control-in brackets; anything else has no code.
#include <cstdint>

namespace EiaCode
{

// The EIA end-of-block code (channel 8).
constexpr std::uint8_t kEndOfBlock = 0x80;
// Tape feed with no holes: leader and trailer.
constexpr std::uint8_t kBlank = 0x00;
// Punched over a mistake; readers skip it.
constexpr std::uint8_t kDelete = 0x7F;

// The code of an ISO character (letters of either case); false when EIA
// has none for it.
bool toEia(char iso, std::uint8_t &code);
// The ISO character of an EIA code (letters upper case); false for a code
// with even parity or none assigned.
bool fromEia(std::uint8_t code, char &iso);
// Every ISO character that has a code, in table order.
const char *characters();

} // namespace EiaCode
