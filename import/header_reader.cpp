#include "import/header_reader.h"

#include <algorithm>
#include <climits>

#include "import/scan.h"
#include "import/sheet_writer.h"
#include "import/signed_digits.h"

namespace vorn {
namespace {

// The host block a title copy takes for a title line of `titleLength` bytes: the length plus 2,
// held at the int range, since a title line can be almost the whole 2 GiB text (the copy keeps
// at most kTitleCharacters characters and the zero byte).
int titleCopySize(int64_t titleLength) {
    return static_cast<int>(std::min<int64_t>(titleLength + 2, INT_MAX));
}

// The title copy of a string line: a host block of titleCopySize, cut to kTitleCharacters. Null
// when the host refuses it.
char* copyTitle(const LineText& line) {
    int64_t n = line.stop - line.begin;
    char* copy = static_cast<char*>(MMalloc(titleCopySize(n)));
    if (!copy) return nullptr;
    int kept = n < kTitleCharacters ? static_cast<int>(n) : kTitleCharacters;
    std::memcpy(copy, line.begin, static_cast<size_t>(kept));
    copy[kept] = 0;
    return copy;
}

// The numeric line at `at`: when it begins with "0,", `count` takes the value after the comma
// and the position moves past the comma; otherwise the count keeps its value.
const unsigned char* readCountLine(const Text& text, const unsigned char* at, int32_t& count) {
    if (!beginsWith(at, text.end(), "0,")) return at;
    count = readCount(at + 2, text.end());
    return at + 2;
}

}  // namespace

int32_t readCount(const unsigned char* text, const unsigned char* end) {
    SignedDigits count = readSignedDigits(text, end);
    // 19 significant digits or more are far past the range.
    uint64_t magnitude = count.dropped > 0 ? UINT64_MAX : count.digits;
    if (count.negative)
        return magnitude > uint64_t{INT32_MAX} + 1 ? INT32_MIN
                                                   : static_cast<int32_t>(-int64_t(magnitude));
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

HeaderResult readHeader(Text& text, const unsigned char* at, GrowBuffer& out) {
    const unsigned char* end = text.end();
    char* title = nullptr;
    int32_t vectors = 0, tuples = 0;
    bool done = false;
    while (!done && at < end) {
        if (beginsWith(at, end, "TABLE")) {
            at = text.nextLine(text.nextLine(at));
            LineText line = stringLineText(text, at);
            char* copy = copyTitle(line);
            if (title) MFree(title);
            if (!copy) return {end, nullptr};
            title = copy;
            at = line.begin;
        } else if (beginsWith(at, end, "VECTORS")) {
            at = text.nextLine(readCountLine(text, text.nextLine(at), vectors));
        } else if (beginsWith(at, end, "TUPLES")) {
            at = text.nextLine(readCountLine(text, text.nextLine(at), tuples));
        } else {
            done = beginsWith(at, end, "DATA");
            at = text.nextLine(text.nextLine(at));
        }
        at = text.nextLine(at);
    }
    // `at` began at the TABLE line, so the loop made a title copy or returned.
    writeSheetHeader(out, title, tuples, vectors);
    writeFontRecord(out, 12, "Helvetica");
    writeFontRecord(out, 14, "Helvetica Bold");
    return {at, title};
}

}  // namespace vorn
