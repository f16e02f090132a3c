#include "tools/vornhost/input_scan.h"

#include <cstring>

namespace vornhost {

namespace {

bool isLineEnd(unsigned char c) {
    return c == '\r' || c == '\n';
}

// Whether the "EOD" at `at` is the first thing on its line, spaces and line ends before it aside.
bool beginsItsLine(const unsigned char* begin, const unsigned char* at) {
    while (at > begin && at[-1] == ' ') --at;
    return at == begin || isLineEnd(at[-1]);
}

// A DIF text ends with its EOD line, so the last line is tried first and the whole text is
// searched only when that is not it.
bool hasEodLine(const unsigned char* begin, const unsigned char* end) {
    const unsigned char* last = end;
    while (last > begin && (last[-1] == ' ' || isLineEnd(last[-1]))) --last;
    while (last > begin && !isLineEnd(last[-1])) --last;
    while (last < end && *last == ' ') ++last;
    if (end - last >= 3 && std::memcmp(last, "EOD", 3) == 0) return true;
    for (const unsigned char* at = begin; end - at >= 3; ++at) {
        const void* found = std::memchr(at, 'E', static_cast<size_t>(end - at - 2));
        if (!found) return false;
        at = static_cast<const unsigned char*>(found);
        if (at[1] == 'O' && at[2] == 'D' && beginsItsLine(begin, at)) return true;
    }
    return false;
}

}  // namespace

InputFacts scanInput(std::span<const unsigned char> input, unsigned threads) {
    InputFacts facts;
    const unsigned char* begin = input.data();
    // The search for the zero byte is the character scan's, which stops there.
    facts.characters = scanCharacters(input, threads);
    facts.zeroByte = facts.characters.zeroByte;
    facts.textLength = facts.characters.length;
    facts.eodLine = hasEodLine(begin, begin + facts.textLength);
    return facts;
}

}  // namespace vornhost
