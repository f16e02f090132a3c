// vornhost's own readers on any bytes: the sheet stream reader behind `dump` (and its CSV, which
// reads a stream in order straight from its records), and the Lotus reader behind `export`,
// whose output must be a record stream the module walks to its end, also with one of its
// allocations refused.
// The first byte chooses the reader.
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/stream_checks.h"
#include "tools/vornhost/dump.h"
#include "tools/vornhost/lotus.h"
#include "tools/vornhost/sheet_stream.h"

namespace {

void readSheetStream(std::span<const unsigned char> bytes) {
    vornhost::DumpOutput csv;
    vornhost::dumpSheetStream(bytes, vornhost::DumpStyle::Csv, csv);
    vornhost::Sheet sheet;
    if (vornhost::readSheet(bytes, sheet)) return;
    for (const vornhost::SheetCell& cell : sheet.cells) {
        if (cell.kind == vornhost::CellKind::Number) (void)vornhost::cellNumber(bytes, cell);
        if (cell.kind == vornhost::CellKind::String) (void)vornhost::cellText(bytes, cell);
    }
}

void readLotus(std::span<const unsigned char> bytes, const uint8_t* data, size_t size) {
    std::vector<unsigned char> records;
    vornhost::LotusCounts counts;
    std::string error;
    if (vornhost::lotusToRecordStream(bytes, records, counts, error) !=
        vornhost::LotusResult::Converted)
        return;
    if (auto problem = vornhost::recordStreamProblem(records))
        fuzzing::finding("Lotus reader wrote a broken stream: " + *problem);
    testalloc::reset();
    int length = -1;
    void* text = fuzzing::filter()->exportFile(records.data(), static_cast<int>(records.size()),
                                               length, nullptr, nullptr);
    int calls = testalloc::allocationCalls();
    std::string problem = streamcheck::checkDifText(static_cast<unsigned char*>(text), length);
    if (!problem.empty()) fuzzing::finding("DIF text: " + problem);
    MFree(text);
    fuzzing::refuseOneAllocation(data, size, calls, [&](int& refusedLength) {
        return fuzzing::filter()->exportFile(records.data(), static_cast<int>(records.size()),
                                             refusedLength, nullptr, nullptr);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 20) return 0;
    auto input = fuzzing::exactCopy(data + 1, size - 1);
    std::span<const unsigned char> bytes(input.get(), size - 1);
    if (data[0] & 1)
        readLotus(bytes, data, size);
    else
        readSheetStream(bytes);
    return 0;
}
