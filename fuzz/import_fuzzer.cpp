// Any bytes as DIF text: refused exactly when the text does not begin with TABLE, otherwise a
// well-formed sheet stream that vornhost's strict reader takes whole, and never a block left
// behind but the result; with one host allocation refused, null and nothing left behind. The
// import report reads the stream too, and the reading it runs again with counts gives the
// module's stream byte for byte, as does the reading without its shortcuts.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "import/dif_import.h"
#include "tests/support/stream_checks.h"
#include "tools/vornhost/import_report.h"
#include "tools/vornhost/input_scan.h"
#include "tools/vornhost/sheet_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    auto input = fuzzing::exactCopy(data, size);
    int length = -1;
    testalloc::reset();
    int before = testalloc::liveBlocks();
    void* stream = fuzzing::filter()->importFile(input.get(), static_cast<int>(size), length,
                                                 nullptr, nullptr);
    int calls = testalloc::allocationCalls();
    bool accepted = streamcheck::beginsWithTable(input.get(), static_cast<int>(size));
    if ((stream != nullptr) != accepted)
        fuzzing::finding(accepted ? "DIF text refused" : "non-DIF text accepted");
    if (!stream && length != 0) fuzzing::finding("refusal with a non-zero length");
    if (stream) {
        std::string problem =
            streamcheck::checkSheetStream(static_cast<unsigned char*>(stream), length);
        if (!problem.empty()) fuzzing::finding("sheet stream: " + problem);
        vornhost::Sheet sheet;
        std::span<const unsigned char> bytes(static_cast<unsigned char*>(stream),
                                             static_cast<size_t>(length));
        if (auto broken = vornhost::readSheet(bytes, sheet))
            fuzzing::finding("vornhost cannot read the stream at " +
                             std::to_string(broken->offset) + ": " + broken->problem);
        if (!testalloc::isLive(stream)) fuzzing::finding("result is not a live host block");
        std::string_view text(reinterpret_cast<const char*>(input.get()), size);
        vornhost::InputFacts facts = vornhost::scanInput({input.get(), size});
        // Without --verbose the report says the same lines less their cells' names, but for
        // the cells left out, which only --verbose counts: its second reading is run only for
        // texts that may need it, and one it skipped would lose a line here.
        std::vector<std::string> quiet = vornhost::importReport(facts, size, text, bytes, false);
        std::vector<std::string> loud = vornhost::importReport(facts, size, text, bytes, true);
        std::erase_if(loud, [](const std::string& line) { return line.starts_with("left out "); });
        if (quiet.size() != loud.size() ||
            !std::equal(
                quiet.begin(), quiet.end(), loud.begin(),
                [](const std::string& q, const std::string& l) { return l.starts_with(q); }))
            fuzzing::finding("the report without --verbose says other lines");
        std::vector<unsigned char> counted = vornhost::countedReading(text, true, true).stream;
        if (!std::equal(counted.begin(), counted.end(), bytes.begin(), bytes.end()))
            fuzzing::finding("the counting reading gives another stream");
        // The laid-out entries and the windows are shortcuts: every entry's lines found by
        // scanning, the general way, give the same stream.
        int generalLength = -1;
        void* general = vorn::importDifWith<vorn::parseNumber, false>(
            input.get(), static_cast<int>(size), generalLength);
        const auto* generalBytes = static_cast<const unsigned char*>(general);
        if (!general ||
            !std::equal(generalBytes, generalBytes + generalLength, bytes.begin(), bytes.end()))
            fuzzing::finding("the general reading gives another stream");
        MFree(general);
    }
    if (testalloc::liveBlocks() != before + (stream ? 1 : 0)) fuzzing::finding("block leaked");
    MFree(stream);
    fuzzing::refuseOneAllocation(data, size, calls, [&](int& refusedLength) {
        return fuzzing::filter()->importFile(input.get(), static_cast<int>(size), refusedLength,
                                             nullptr, nullptr);
    });
    return 0;
}
