/*
 * Tells what an input holds from its leading bytes and turns the answer into a type name, a
 * refusal or a command to suggest. kindOfFile reads the head of a regular file and hands it to
 * kindOf, which tries the binary signatures, then DIF, then plain text. The resulting InputKind is
 * what typeOfKind, otherKindRefusal, kindName and commandFor work from. No state is kept between
 * calls, and a file that cannot be opened or read comes out as Other, not as an error.
 */
#include "tools/vornhost/input_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "formats/record_stream.h"
#include "import/dif_import.h"
#include "tools/vornhost/convert.h"
#include "tools/vornhost/csv_reader.h"
#include "tools/vornhost/direction.h"
#include "tools/vornhost/messages.h"
#include "tools/vornhost/sheet_reader.h"

namespace vornhost {

namespace {

constexpr size_t kHead = 4096;

// Text as a CSV holds it: no byte below 32 but tab, line feed, vertical tab, form feed, carriage
// return and the end mark DOS programs wrote (0x1A). UTF-16, with its zeros, is left to the
// name and --from-code.
bool isText(std::span<const unsigned char> head) {
    // all_of is true of an empty range, so without this line an empty input would pass for CSV.
    if (head.empty()) return false;
    return std::all_of(head.begin(), head.end(), [](unsigned char c) {
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
               c == 0x1A;
    });
}

bool beginsAsLotus(std::span<const unsigned char> bytes) {
    if (bytes.size() < vorn::kFrameSize) return false;
    // Both are little-endian 16-bit numbers: length bytes 02 00 give 2, while 00 02 would give 512
    // and fail.
    unsigned type = bytes[0] | bytes[1] << 8, length = bytes[2] | bytes[3] << 8;
    return (type == vorn::kLotusBof || type == vorn::kWorksBof) && length == 2;
}

}  // namespace

std::string shellWord(const std::string& word) {
    bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._/-+,=:@%", c);
    });
    if (plain) return word;
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'. An empty word comes out as a pair
    // of quotes, so it still counts as an argument.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool beginsAsDif(std::span<const unsigned char> bytes) {
    // The length is an int here, so a larger size is capped before the cast could change its
    // value.
    vorn::Text text(bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX)));
    return vorn::tableKeyword(text) != nullptr;
}

bool headIsDif(std::span<const unsigned char> head) {
    bool mark = head.size() >= 3 && std::memcmp(head.data(), "\xEF\xBB\xBF", 3) == 0;
    return beginsAsDif(mark ? head.subspan(3) : head);
}

bool beginsAsSheetStream(std::span<const unsigned char> bytes) {
    SheetWalker walker(bytes);
    SheetRecord first;
    return walker.next(first);
}

// The text test must stay last: DIF is text too and would come out as Csv. Bytes past the head are
// not looked at, so a control byte further on does not change the kind.
InputKind kindOf(std::span<const unsigned char> bytes) {
    std::span<const unsigned char> head = bytes.first(std::min(bytes.size(), kHead));
    if (beginsAsSheetStream(head)) return InputKind::SheetStream;
    if (beginsAsLotus(head)) return InputKind::Lotus;
    if (headIsDif(head)) return InputKind::Dif;
    return isText(head) ? InputKind::Csv : InputKind::Other;
}

InputKind kindOfFile(const std::string& path) {
    if (path == "-") return InputKind::Other;
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here for one.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return InputKind::Other;
    struct stat st {};
    InputKind kind = InputKind::Other;
    bool known = fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        kind = InputKind::Directory;
    } else if (known && S_ISREG(st.st_mode)) {
        // Only a regular file is looked into: a FIFO's bytes are read once, by the conversion.
        unsigned char head[kHead];
        ssize_t n = pread(fd, head, sizeof head, 0);
        // An empty file (0) or a failed read (-1) leaves the kind at Other.
        if (n > 0) kind = kindOf({head, static_cast<size_t>(n)});
    }
    close(fd);
    return kind;
}

std::string typeOfKind(InputKind kind, const std::string& path) {
    std::string named = fileType(path);
    switch (kind) {
        case InputKind::Dif:
            return "dif";
        case InputKind::SheetStream:
            return "vorn";
        case InputKind::Lotus:
            return named == "wks" ? "wks" : "wk1";
        case InputKind::Csv:
            return named == "tsv" ? "tsv" : "csv";
        default:
            return named;
    }
}

std::string otherKindRefusal(InputKind kind, std::span<const unsigned char> input) {
    // Passing for text is weak evidence, so Csv must also read as a table; the && spares the other
    // kinds that reading of the whole input.
    bool table = kind == InputKind::Csv &&
                 readsAsTable({reinterpret_cast<const char*>(input.data()), input.size()});
    if (kind != InputKind::SheetStream && kind != InputKind::Lotus && !table) return "";
    return std::string(kNotDif) + (table ? "; it reads as " : "; it is ") + kindName(kind);
}

const char* kindName(InputKind kind) {
    switch (kind) {
        case InputKind::Dif:
            return "DIF text";
        case InputKind::SheetStream:
            return "a sheet stream";
        case InputKind::Lotus:
            return "a Lotus worksheet";
        case InputKind::Csv:
            return "CSV text";
        case InputKind::Directory:
            return "a directory";
        default:
            return "not a file vornhost reads";
    }
}

std::string commandFor(InputKind kind, const std::string& in) {
    if (in == "-")
        return kind == InputKind::Dif   ? "vornhost import - --csv"
               : kind == InputKind::Csv ? "vornhost export - --csv"
                                        : "vornhost export -";
    // convert takes the kind from the bytes too, whatever the name.
    std::string out = withExtension(in, kind == InputKind::Dif ? ".csv" : ".dif");
    // The output must not be the input itself: DIF text already named t.csv goes to .vorn instead.
    if (out == in) out = withExtension(in, kind == InputKind::Dif ? ".vorn" : "-table.dif");
    return "vornhost convert " + shellWord(in) + " " + shellWord(out);
}

}  // namespace vornhost
