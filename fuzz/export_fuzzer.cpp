// Any bytes as a worksheet record stream: always a complete, zero-terminated DIF text that the
// import takes back as a sound sheet stream, and never a block left behind but the result; with
// one host allocation refused, null and nothing left behind.
#include "fuzz/fuzz_support.h"
#include "tests/support/stream_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    auto input = fuzzing::exactCopy(data, size);
    int length = -1;
    testalloc::reset();
    int before = testalloc::liveBlocks();
    void* text = fuzzing::filter()->exportFile(input.get(), static_cast<int>(size), length, nullptr,
                                               nullptr);
    int calls = testalloc::allocationCalls();
    std::string problem = streamcheck::checkDifText(static_cast<unsigned char*>(text), length);
    if (!problem.empty()) fuzzing::finding("DIF text: " + problem);
    if (!testalloc::isLive(text)) fuzzing::finding("result is not a live host block");
    if (testalloc::liveBlocks() != before + 1) fuzzing::finding("block leaked");
    int streamLength = -1;
    void* stream = fuzzing::filter()->importFile(text, length, streamLength, nullptr, nullptr);
    if (!stream) fuzzing::finding("the import refused the exported text");
    problem = streamcheck::checkSheetStream(static_cast<unsigned char*>(stream), streamLength);
    if (!problem.empty()) fuzzing::finding("re-imported stream: " + problem);
    MFree(stream);
    MFree(text);
    fuzzing::refuseOneAllocation(data, size, calls, [&](int& refusedLength) {
        return fuzzing::filter()->exportFile(input.get(), static_cast<int>(size), refusedLength,
                                             nullptr, nullptr);
    });
    return 0;
}
