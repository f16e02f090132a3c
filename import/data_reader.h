// The DIF data section: two-line entries turned into cell records. DIF carries no cell
// addresses, so rows are counted at BOT entries and columns by the entries within a row.
#pragma once

#include "host/grow_buffer.h"
#include "import/number_parse.h"
#include "import/scan.h"
#include "import/sheet_writer.h"

namespace vorn {

// How the number of a numeric entry is read: the text after "0," (bounded by `end`) to a
// double. The module reads with parseNumber; the reader takes the conversion as a template
// argument so that a benchmark can instantiate this very reader with another one (the C
// library's strtod, as a baseline) at no cost to the module's own instantiation.
using NumberConversion = double (*)(const unsigned char* text, const unsigned char* end);

// Reads entries from `at` until an EOD entry or the end of the text, appending one cell record
// per numeric entry and per non-empty string entry.
template <NumberConversion convert>
void readData(const Text& wholeText, const unsigned char* at, GrowBuffer& out) {
    // A copy of our own, so its scanning state can live in registers across the loop.
    Text text = wholeText;
    const unsigned char* end = text.end();
    // 64-bit counters cannot overflow; a cell beyond the stream's fields is left out by the
    // writers, not wrapped onto another cell.
    int64_t row = 0, column = 0;
    bool rowBegun = false;  // a BOT starts a new row only once something began the current one
    while (at < end) {
        switch (*at) {
            case '-':
                at = text.nextLine(at);
                if (beginsWith(at, end, "BOT")) {
                    if (rowBegun) ++row;
                    rowBegun = true;
                    column = 0;
                } else if (beginsWith(at, end, "EOD")) {
                    return;
                }
                at = text.nextLine(at);
                break;
            case '0': {
                rowBegun = true;
                // The byte after the 0 (normally the comma) is not looked at.
                const unsigned char* number = end - at >= 2 ? at + 2 : end;
                double value = convert(number, end);
                at = text.nextLine(number);
                unsigned char indicator = at < end ? *at : 0;
                if (indicator == 'N')
                    writeStatusCell(out, column, row, 0);
                else if (indicator == 'E')
                    writeStatusCell(out, column, row, 30);
                else
                    writeNumberCell(out, column, row, value);
                ++column;
                at = text.nextLine(at);
                break;
            }
            case '1': {
                rowBegun = true;
                LineText value = stringLineText(text, text.nextLine(at));
                if (value.stop > value.begin)
                    writeStringCell(out, column, row, value.begin, value.stop - value.begin);
                ++column;
                at = text.skipBlanks(value.lineEnd);
                break;
            }
            default:  // an entry of a type this reader does not know still takes a column
                ++column;
                at = text.nextLine(text.nextLine(at));
                break;
        }
    }
}

extern template void readData<parseNumber>(const Text&, const unsigned char*, GrowBuffer&);

}  // namespace vorn
