/*
 * Translates single characters between ISO and EIA tape code by table lookup. One list of pairs is
 * the source, from which the first call builds a map for each direction and the string of
 * characters covered; later calls only read them.
 */
#include "machine/eia_code.h"

#include <array>
#include <cstring>

namespace
{

// Channels 1..8 are bits 0..7. Digits 1-9 are channels 1-4 binary, 0 is
// channel 6; a-i add channels 6 and 7 to the digit 1-9, j-r channel 7,
// s-z channel 6 to the digits 2-9; channel 5 makes every count odd.
struct Entry {
    char iso;
    std::uint8_t code;
};
// C, for example, is digit 3 (0x03) plus channels 6 and 7 (0x60), which makes four holes, so
// channel 5 (0x10) is added: 0x73. No code may appear twice, or the later entry would take over
// the way back.
constexpr Entry kTable[] = {
    {'0', 0x20}, {'1', 0x01}, {'2', 0x02}, {'3', 0x13}, {'4', 0x04},  {'5', 0x15},  {'6', 0x16},
    {'7', 0x07}, {'8', 0x08}, {'9', 0x19}, {'A', 0x61}, {'B', 0x62},  {'C', 0x73},  {'D', 0x64},
    {'E', 0x75}, {'F', 0x76}, {'G', 0x67}, {'H', 0x68}, {'I', 0x79},  {'J', 0x51},  {'K', 0x52},
    {'L', 0x43}, {'M', 0x54}, {'N', 0x45}, {'O', 0x46}, {'P', 0x57},  {'Q', 0x58},  {'R', 0x49},
    {'S', 0x32}, {'T', 0x23}, {'U', 0x34}, {'V', 0x25}, {'W', 0x26},  {'X', 0x37},  {'Y', 0x38},
    {'Z', 0x29}, {' ', 0x10}, {'.', 0x6B}, {',', 0x3B}, {'/', 0x31},  {'+', 0x70},  {'-', 0x40},
    {'(', 0x1A}, {')', 0x4A}, {'&', 0x0E}, {'%', 0x0B}, {'\t', 0x3E}, {'\b', 0x2A},
};

struct Maps {
    // The elements are wider than a byte so that -1 can mark "no counterpart" beside all the
    // values 0 to 255.
    std::array<std::int16_t, 256> toEia{};
    std::array<std::int16_t, 256> fromEia{};
    char characters[sizeof(kTable) / sizeof(kTable[0]) + 1] = {};
    Maps()
    {
        toEia.fill(-1);
        fromEia.fill(-1);
        std::size_t n = 0;
        for (const Entry &e : kTable) {
            const auto iso = static_cast<unsigned char>(e.iso);
            toEia[iso] = e.code;
            // Small letters share the capital's code, so a text with small letters comes back in
            // capitals.
            if (e.iso >= 'A' && e.iso <= 'Z')
                toEia[iso + ('a' - 'A')] = e.code;
            fromEia[e.code] = static_cast<std::int16_t>(iso);
            characters[n++] = e.iso;
        }
    }
};

const Maps &maps()
{
    static const Maps m;
    return m;
}

} // namespace

// On false, `code` is left as it was. CR and LF are not in the table, so the caller has to deal
// with line ends itself.
bool EiaCode::toEia(char iso, std::uint8_t &code)
{
    const std::int16_t c = maps().toEia[static_cast<unsigned char>(iso)];
    if (c < 0)
        return false;
    code = static_cast<std::uint8_t>(c);
    return true;
}

bool EiaCode::fromEia(std::uint8_t code, char &iso)
{
    // Every code in the table has an odd number of holes, so a code with one channel misread is
    // even and gives false.
    const std::int16_t c = maps().fromEia[code];
    if (c < 0)
        return false;
    iso = static_cast<char>(c);
    return true;
}

// Lists the characters in table order, letters as capitals only; the string is static, so the
// caller must not free it.
const char *EiaCode::characters()
{
    return maps().characters;
}
