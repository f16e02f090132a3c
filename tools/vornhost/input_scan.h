// The one pass vornhost makes over an input's bytes before handing them on: the facts about the
// text as a whole that reports need and that the filter does not return. Every fact another
// report needs is gathered here, in the same pass, never in a second one over the text.
#pragma once

#include <cstddef>
#include <span>

#include "tools/vornhost/charset.h"

namespace vornhost {

struct InputFacts {
    // Where the text ends for the filter: at its first zero byte, or at its end without one.
    size_t textLength = 0;
    bool zeroByte = false;  // a zero byte ends the text before the input's end
    // Whether a line of the text (before any zero byte) begins, after its spaces, with EOD.
    bool eodLine = false;
    // Its characters, for the set it is read in.
    CharacterScan characters;
};

// `threads` share out the test of whether the input is all ASCII (see scanCharacters).
InputFacts scanInput(std::span<const unsigned char> input, unsigned threads = 1);

}  // namespace vornhost
