// What a text input goes through before anything reads it, the same in vornhost, the Python
// package and the JavaScript engine: one pass over its bytes (input_scan.h), the character set it
// is read in (the one named, else the one its characters show), and its recoding into the set
// the reader takes. (Whether the size that recoding gives fits the filter is judged where the
// text is handed over, importText, the one place its length is narrowed.) Each host words a
// refusal its own way only in how it names the choice of a set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tools/vornhost/input_scan.h"

namespace vornhost {

// How a host's messages tell the user to name a set: vornhost's option, a package's argument.
struct SetNaming {
    const char* utf16;    // what names UTF-16: "--from-code utf-16"
    const char* another;  // what names another set: "--from-code"
};
inline constexpr SetNaming kCommandLineNaming{"--from-code utf-16", "--from-code"};

// The set an input nobody named is taken to be in, before its text refines it (textCodeSet):
// UTF-8 after a UTF-8 byte-order mark, else what its characters show ("" for ASCII).
std::string guessedInputSet(const CharacterScan& chars);

// The set a text input is read in: `named` where one is, else the guess; "" for ASCII.
struct InputSet {
    std::string set;
    std::string guessed;  // the line that says the set was guessed, where that is to be said
    std::string refused;  // why the input is not read (UTF-16 nobody named, an unknown name)
};
InputSet inputSet(std::span<const unsigned char> input, const CharacterScan& chars,
                  const std::string& named, const SetNaming& naming);

// A DIF text as the filter is to read it. `read` is what the filter reads of the input: without
// a UTF-8 byte-order mark (never text, whatever set is named) and up to its first zero byte,
// where the filter stops; a wide text (UTF-16, UTF-32) has zeros throughout and is read whole.
// `text` is `read` in the set asked for: `read` itself where nothing changes, else the
// conversion kept in the caller's string. `facts` are of the `scanned` bytes, as the import
// report takes them: the input's, or the recoded text's where a wide one was recoded.
struct PreparedText {
    InputSet set;
    InputFacts facts;
    size_t scanned = 0;
    std::string_view read;
    std::string_view text;
    uint64_t replaced = 0;  // characters that became '?' on the way
};

// What `input` becomes for a reader of `target` (vornhost's import hands the filter cp850, a
// reader in this process UTF-8), the set `named` or ("") guessed, `naming` wording a refusal
// (in `set.refused`, with nothing read). `threads` share the scan of a large input.
PreparedText prepareText(std::span<const unsigned char> input, const std::string& named,
                         const char* target, const SetNaming& naming, std::string& converted,
                         unsigned threads = 1);

// The note for characters the input's set does not read, which became '?'.
std::string unreadCharactersNote(uint64_t replaced, const std::string& set);

}  // namespace vornhost
