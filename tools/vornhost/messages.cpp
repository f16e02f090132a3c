/*
 * Builds the pieces of text that vornhost's messages are put together from, and prints one kind of
 * message itself. File names go through `printable` on their way into a message, by way of `shown`
 * or `shownOutput`, which differ in what "-" stands for. The functions keep no state, so they can
 * be called in any order.
 */
#include "tools/vornhost/messages.h"

#include <cstdio>

#include "buffer/grow_buffer.h"

namespace vornhost {

std::string printable(const std::string& name) {
    std::string text;
    for (size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        // The C1 controls in UTF-8: two bytes, C2 80 to C2 9F.
        bool c1 = c == 0xC2 && i + 1 < name.size() && (name[i + 1] & 0xE0) == 0x80;
        // Bytes from 0x80 up pass unless they begin a C1 control, so letters in UTF-8 stay
        // readable: C3 A9 goes through as it is.
        if (c >= 0x20 && c != 0x7F && !c1) {
            text += name[i];
            continue;
        }
        char escape[8];
        if (c == '\n' || c == '\t' || c == '\r') {
            text += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
            continue;
        }
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        text += escape;
        // C2 is already written; `++i` takes the second byte too, which the loop would otherwise
        // copy raw. C2 85 gives \xc2\x85.
        if (c1) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(name[++i]));
            text += escape;
        }
    }
    return text;
}

std::string shown(const std::string& file) {
    return file == "-" ? "<stdin>" : printable(file);
}

std::string shownOutput(const std::string& file) {
    return file == "-" ? "<stdout>" : printable(file);
}

std::string moduleBlockLimit() {
    // The shift in the next line drops any remainder, so a limit that is not whole GiB must not
    // compile.
    static_assert(vorn::kMaxCapacity % (1 << 30) == 0, "said in GiB");
    return std::to_string(vorn::kMaxCapacity >> 30) + " GiB";
}

std::string tooLargeForFilter(uint64_t bytes) {
    return "too large: its text as the filter is to read it is " + std::to_string(bytes) +
           " bytes, past the 2 GiB the filter takes";
}

std::string noStreamReturned() {
    return "the filter returned no stream: the host allocator refused it memory, or the stream "
           "would pass " +
           moduleBlockLimit();
}

std::string noTextReturned() {
    return "the filter returned no text: the host allocator refused it memory, or the text would "
           "pass " +
           moduleBlockLimit();
}

int fileError(const std::string& file, const std::string& problem) {
    std::fprintf(stderr, "vornhost: %s: %s\n", shown(file).c_str(), problem.c_str());
    return kFailed;
}

std::string count(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string replacedNote(size_t replaced) {
    return std::to_string(replaced) + (replaced == 1 ? " cell was" : " cells were") +
           " replaced by a later cell at the same position";
}

}  // namespace vornhost
