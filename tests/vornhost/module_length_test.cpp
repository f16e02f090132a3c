// The filter's lengths are int: a text vornhost computes on the way (recoded, joined) is checked
// against them before it is handed over, never narrowed into a shorter one.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/vornhost/convert.h"

namespace vornhost {
namespace {

// A filter that only counts the imports it is asked for, and the lengths it was handed.
class CountingFilter : public VornFileFilter {
  public:
    void* importFile(void*, int inputLength, int& outputLength, void*, const char*) override {
        ++imports;
        lastLength = inputLength;
        outputLength = 0;
        return nullptr;
    }
    void* exportFile(void*, int, int& outputLength, void*, const char*) override {
        outputLength = 0;
        return nullptr;
    }
    const char* fileTypeName() override { return "DIF File"; }
    const char* fileExtension() override { return "DIF"; }
    int queryFlagA() override { return 1; }
    int queryFlagB() override { return 1; }
    int queryFlagC() override { return 1; }
    int imports = 0;
    int lastLength = -1;
};

TEST(ModuleLength, SizesUpToTheIntRangeFitAndNoneBeyond) {
    EXPECT_TRUE(fitsModule(0));
    EXPECT_TRUE(fitsModule(INT_MAX));
    EXPECT_FALSE(fitsModule(uint64_t{INT_MAX} + 1));
    EXPECT_FALSE(fitsModule(uint64_t{UINT32_MAX} + 931));  // would narrow to 930
}

// A text of 4 GiB and 931 bytes, as a recoding makes of a 1.43 GB one: cast to int it would be
// a text of 930 bytes and a CSV of a few cells. The pages are never touched (the check comes
// before any read), so the mapping costs no memory.
TEST(ModuleLength, TextPastTheIntRangeIsRefusedNotCut) {
    if constexpr (sizeof(size_t) < 8) GTEST_SKIP() << "a 32-bit address space holds no such text";
    const uint64_t size = uint64_t{UINT32_MAX} + 932;
    void* pages = mmap(nullptr, static_cast<size_t>(size), PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED) GTEST_SKIP() << "no address space for the mapping";
    CountingFilter filter;
    Module module;
    module.filter = &filter;
    for (uint64_t length : {size, uint64_t{INT_MAX} + 1}) {
        Outcome o;
        vorn::HostBlock stream;
        EXPECT_FALSE(importText(module,
                                {static_cast<const char*>(pages), static_cast<size_t>(length)},
                                stream, "big.dif", o));
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(stream.data, nullptr);
        EXPECT_NE(o.messages.find("big.dif: too large"), std::string::npos) << o.messages;
        EXPECT_NE(o.messages.find(std::to_string(length) + " bytes"), std::string::npos);
    }
    EXPECT_EQ(filter.imports, 0);
    // The largest length the filter takes is handed over whole.
    Outcome o;
    vorn::HostBlock stream;
    importText(module, {static_cast<const char*>(pages), size_t{INT_MAX}}, stream, "big.dif", o);
    EXPECT_EQ(filter.imports, 1);
    EXPECT_EQ(filter.lastLength, INT_MAX);
    munmap(pages, static_cast<size_t>(size));
}

}  // namespace
}  // namespace vornhost
