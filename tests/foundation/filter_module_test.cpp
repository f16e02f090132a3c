#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <set>
#include <string>

#include "tests/support/host_binding.h"
#include "tests/support/test_allocator.h"

namespace {

TEST(Factory, OnlyIndexZeroGivesTheOneFilter) {
    ASSERT_NE(hostview::moduleHandle(), nullptr) << dlerror();
    hostview::Factory f = hostview::factory();
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f(0), nullptr);
    EXPECT_EQ(f(0), f(0));
    for (int index : {1, -1, 2, INT_MAX, INT_MIN}) EXPECT_EQ(f(index), nullptr) << index;
}

TEST(Filter, AnswersThroughTheVtableInSlotOrder) {
    hostview::Filter* filter = hostview::filter();
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(filter->fileTypeName(), "DIF File");
    EXPECT_STREQ(filter->fileExtension(), "DIF");
    EXPECT_EQ(filter->queryFlagA(), 1);
    EXPECT_EQ(filter->queryFlagB(), 1);
    EXPECT_EQ(filter->queryFlagC(), 1);
    EXPECT_EQ(filter->queryFlagD(), 1);
}

// The object is built when the library loads: before any call, its vtable pointer already
// names the exported vtable of the DIF class (past its offset-to-top and type-info words).
TEST(Filter, IsConstructedAtLoadWithTheExportedVtable) {
    void* vtable = dlsym(hostview::moduleHandle(), "_ZTV17DIFVornFileFilter");
    ASSERT_NE(vtable, nullptr);
    void* vptr = *reinterpret_cast<void**>(hostview::filter());
    EXPECT_EQ(vptr, static_cast<char*>(vtable) + 2 * sizeof(void*));
}

TEST(Filter, RefusesTextThatIsNotDif) {
    hostview::Filter* filter = hostview::filter();
    for (std::string text : {"", "TABL", "table\n0,1\n\"\"\n", "\tTABLE\n0,1\n\"\"\n", "<?xml"}) {
        testalloc::reset();
        int length = 12345;
        EXPECT_EQ(filter->importFile(text.data(), static_cast<int>(text.size()), length, nullptr,
                                     nullptr),
                  nullptr)
            << text;
        EXPECT_EQ(length, 0);
        EXPECT_TRUE(testalloc::calls().empty()) << "a refused text allocates nothing";
    }
}

std::set<std::string> exportedSymbols(const char* path) {
    std::set<std::string> names;
    std::string command = std::string("nm -D --defined-only ") + path;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        names.insert(s.substr(s.rfind(' ') + 1));
    }
    pclose(pipe);
    return names;
}

TEST(Module, ExportsExactlyTheInterface) {
    std::set<std::string> expected = {
        "getVornFileFilter",
        "_ZN17DIFVornFileFilter10importFileEPviRiS0_PKc",
        "_ZN17DIFVornFileFilter10exportFileEPviRiS0_PKc",
        "_ZTV17DIFVornFileFilter",
        "_ZTI17DIFVornFileFilter",
        "_ZTS17DIFVornFileFilter",
        "_ZTV14VornFileFilter",
        "_ZTI14VornFileFilter",
        "_ZTS14VornFileFilter",
    };
    EXPECT_EQ(exportedSymbols(VORNDIF_MODULE_PATH), expected);
}

}  // namespace
