#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    std::string command = std::string(VORNDIF_NM) + " -D --defined-only " + path;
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

// The identity notes, byte for byte: the description first (type 1), as hosts that read only the
// first VORNDIF note expect, then the version (type 2); each note's words in the module's own
// byte order, its owner and text zero-terminated and padded to four bytes.
TEST(Module, CarriesItsDescriptionThenItsVersionAsNotes) {
    std::filesystem::path section =
        std::filesystem::temp_directory_path() / ("vorndif-notes-" + std::to_string(getpid()));
    // The target's objcopy: the machine's own may not read a cross build's module.
    std::string command = std::string(VORNDIF_OBJCOPY) +
                          " -O binary --only-section=.note.vorndif " +
                          std::string(VORNDIF_MODULE_PATH) + " " + section.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(section, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(section);

    auto note = [](uint32_t type, std::string text) {
        text.push_back('\0');
        std::string out(12, '\0');
        uint32_t words[3] = {8, static_cast<uint32_t>(text.size()), type};
        std::memcpy(out.data(), words, sizeof words);
        out += std::string("VORNDIF\0", 8);
        text.resize((text.size() + 3) & ~size_t{3}, '\0');
        return out + text;
    };
    EXPECT_EQ(bytes, note(1, "The Vorn File Filter DLL for DIF files") + note(2, VORNDIF_VERSION));
}

}  // namespace
