/*
 * Settles which character set a text input is read in and recodes it for its reader. prepareText
 * scans the bytes, has inputSet choose or refuse a set, trims the text to what will be read, and
 * recodes it where the target set needs that. A refusal travels in the result as a message, so
 * callers must look at it before using the text.
 */
#include "tools/vornhost/input_preparation.h"

#include "tools/vornhost/charset.h"
#include "tools/vornhost/messages.h"

namespace vornhost {

std::string guessedInputSet(const CharacterScan& chars) {
    return chars.utf8Mark ? kUtf8 : guessedCodeSet(chars);
}

InputSet inputSet(std::span<const unsigned char> input, const CharacterScan& chars,
                  const std::string& named, const SetNaming& naming) {
    InputSet choice;
    std::string_view text(reinterpret_cast<const char*>(input.data()), chars.length);
    if (!named.empty()) {
        if (!codeSetKnown(named))
            choice.refused =
                "no character set '" + named + "' is known; common ones: " + commonCodeSets();
        else
            choice.set = textCodeSet(named, text);
        return choice;
    }
    // Tested after the named set, so naming one lets UTF-16 through; unnamed, it is refused, not
    // guessed.
    if (chars.utf16) {
        choice.refused = std::string(
                             "UTF-16 text (a UTF-16 byte-order mark, or a zero in every other "
                             "byte); name it with ") +
                         naming.utf16 + ", or save it as UTF-8";
        return choice;
    }
    choice.set = textCodeSet(guessedInputSet(chars), text);
    if (!chars.utf8Mark && guessToBeSaid(chars))
        choice.guessed = "read as " + codeSetName(choice.set) +
                         ", guessed from its characters; name another with " + naming.another;
    return choice;
}

PreparedText prepareText(std::span<const unsigned char> input, const std::string& named,
                         const char* target, const SetNaming& naming, std::string& converted,
                         unsigned threads) {
    PreparedText p;
    p.facts = scanInput(input, threads);
    p.scanned = input.size();
    const CharacterScan& chars = p.facts.characters;
    p.set = inputSet(input, chars, named, naming);
    // On a refusal the facts are filled in, but `read` and `text` stay empty.
    if (!p.set.refused.empty()) return p;
    const std::string& from = p.set.set;
    const bool wide = wideCodeSet(from);
    p.read = {reinterpret_cast<const char*>(input.data()), wide ? input.size() : chars.length};
    // The UTF-8 mark is three bytes long (EF BB BF).
    if (chars.utf8Mark && !wide) p.read.remove_prefix(3);
    p.text = p.read;
    // An empty set means ASCII, which reads the same as UTF-8.
    const std::string reading = from.empty() ? std::string(kUtf8) : from;
    if (!sameCodeSet(reading, target)) {
        Recoder recoder(reading, target);
        // A text of ASCII is the same text in every set that keeps ASCII.
        if (wide || chars.highBytes || !recoder.keepsAscii()) {
            p.replaced = recoder.recode(p.read, converted);
            // `text` now views the caller's string, as `read` views the input: both must outlive
            // the result unchanged.
            p.text = converted;
            if (wide) {
                // The first scan stopped at a zero byte, which in little-endian UTF-16 "A" (41 00)
                // is the second byte, so its facts do not describe the text.
                p.facts = scanInput(
                    {reinterpret_cast<const unsigned char*>(converted.data()), converted.size()});
                p.scanned = converted.size();
            }
        }
    }
    return p;
}

// A count of 0 still yields a sentence.
std::string unreadCharactersNote(uint64_t replaced, const std::string& set) {
    return count(static_cast<long>(replaced), "character", "characters") + " that " +
           codeSetName(set) + " does not read became ?";
}

}  // namespace vornhost
