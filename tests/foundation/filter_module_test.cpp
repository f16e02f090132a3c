#include <gtest/gtest.h>
#include <unistd.h>

#include <cfenv>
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
#include "tests/support/record_stream.h"
#include "tests/support/test_allocator.h"
#include "vorndif/vorncore.h"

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

// What a conversion gave: its bytes, or nullopt for null (with the length it reported).
struct Converted {
    bool isNull = true;
    int length = -1;
    std::string bytes;
};

Converted convert(bool import, void* input, int inputLength) {
    hostview::Filter* filter = hostview::filter();
    Converted got;
    void* block = import ? filter->importFile(input, inputLength, got.length, nullptr, nullptr)
                         : filter->exportFile(input, inputLength, got.length, nullptr, nullptr);
    got.isNull = block == nullptr;
    if (block) got.bytes.assign(static_cast<const char*>(block), static_cast<size_t>(got.length));
    MFree(block);
    return got;
}

// A null input is an empty one, whatever its length says, and the pointer is never read.
// Regression: importFile(nullptr, 100) crashed looking for the text's zero byte.
TEST(Filter, TakesANullInputAsAnEmptyOne) {
    testalloc::reset();
    std::string empty;
    for (int length : {100, 1, INT_MAX, 0, -1}) {
        Converted imported = convert(true, nullptr, length);
        EXPECT_TRUE(imported.isNull) << length;
        EXPECT_EQ(imported.length, 0) << length;
        Converted exported = convert(false, nullptr, length);
        Converted emptySheet = convert(false, empty.data(), 0);
        EXPECT_FALSE(exported.isNull) << length;
        EXPECT_EQ(exported.bytes, emptySheet.bytes) << length;
    }
    EXPECT_EQ(testalloc::liveBlocks(), 0);
}

// The host may run in another rounding mode; the conversions give the same bytes in every mode
// and leave the host's mode as it was.
TEST(Filter, ConvertsTheSameInEveryRoundingMode) {
    std::string dif =
        "TABLE\n0,1\n\"\"\nDATA\n0,0\n\"\"\n-1,0\nBOT\n"
        "0,0.1\nV\n0,123.456\nV\n0,-2.675\nV\n0,1e-300\nV\n0,3.14159265358979\nV\n"
        "0,12345678.9\nV\n0,0.3e-5\nV\n-1,0\nEOD\n";
    records::Stream stream;
    for (int i = 0; double v : {0.1, 2.675, -1.0 / 3, 123456.7890125, 0.0000005, 1e15 / 7, 2.5e-7})
        stream.number(i++, 0, v);
    stream.end();

    Converted imported = convert(true, dif.data(), static_cast<int>(dif.size()));
    Converted exported = convert(false, stream.bytes.data(), stream.size());
    ASSERT_FALSE(imported.isNull);
    ASSERT_FALSE(exported.isNull);
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        Converted importedThen = convert(true, dif.data(), static_cast<int>(dif.size()));
        Converted exportedThen = convert(false, stream.bytes.data(), stream.size());
        EXPECT_EQ(std::fegetround(), mode) << "the host's mode is given back";
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(importedThen.bytes, imported.bytes) << mode;
        EXPECT_EQ(exportedThen.bytes, exported.bytes) << mode;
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
