// The import as the unit tests call it: the module's code linked in, the text in a block of
// exactly its size so that the sanitizer catches any read past it.
#pragma once

#include <string>
#include <vector>

#include "import/dif_import.h"
#include "tests/support/sheet_stream.h"

inline sheetstream::Imported importText(const std::string& text) {
    std::vector<unsigned char> input(text.begin(), text.end());
    int length = -1;
    void* result = vorn::importDif(input.data(), static_cast<int>(input.size()), length);
    return sheetstream::take(result, length);
}

// A complete DIF header with the given title line and count lines, ready for a data section.
inline std::string difHeader(const std::string& titleLine = "\"t\"",
                             const std::string& vectorsLine = "0,3",
                             const std::string& tuplesLine = "0,2") {
    return "TABLE\n0,1\n" + titleLine + "\nVECTORS\n" + vectorsLine + "\n\"\"\nTUPLES\n" +
           tuplesLine + "\n\"\"\nDATA\n0,0\n\"\"\n";
}
