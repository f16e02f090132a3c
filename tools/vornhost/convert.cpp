#include "tools/vornhost/convert.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/vorncore.h"
#include "tools/vornhost/dump.h"
#include "tools/vornhost/files.h"
#include "tools/vornhost/lotus.h"

namespace vornhost {

std::string shown(const std::string& file) {
    return file == "-" ? "<stdin>" : file;
}

std::string shownOutput(const std::string& file) {
    return file == "-" ? "<stdout>" : file;
}

int fileError(const std::string& file, const std::string& problem) {
    std::fprintf(stderr, "vornhost: %s: %s\n", shown(file).c_str(), problem.c_str());
    return kFailed;
}

std::string withExtension(const std::string& path, const char* extension) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? path.substr(0, dot)
                           : path;
    return stem + extension;
}

const char* extensionFor(Conversion c) {
    return c == Conversion::Import ? ".vorn" : c == Conversion::ImportCsv ? ".csv" : ".dif";
}

namespace {

void writeTo(Outcome& o, const std::string& out, const void* data, size_t size) {
    std::string error;
    if (writeOutput(out, data, size, error))
        o.bytesOut = size;
    else
        o.fail(shownOutput(out), "cannot write: " + error);
}

void importFile(const Module& module, bool csv, Input& text, const std::string& in,
                const std::string& out, Outcome& o) {
    int length = 0;
    void* stream = module.filter->importFile(text.data(), static_cast<int>(text.size()), length,
                                             nullptr, nullptr);
    if (!stream) {
        const unsigned char* p = text.data();
        const unsigned char* end = p + text.size();
        while (p < end && (*p == ' ' || *p == '\r' || *p == '\n')) ++p;
        bool isDif = end - p >= 5 && std::memcmp(p, "TABLE", 5) == 0;
        return o.fail(in, isDif ? "the filter returned no stream: the host allocator refused it "
                                  "memory, or the stream would pass 1 GiB"
                                : "not a DIF file: it does not begin with TABLE");
    }
    if (!csv) {
        writeTo(o, out, stream, static_cast<size_t>(length));
        MFree(stream);
        return;
    }
    DumpOutput table;
    bool shownOk =
        dumpSheetStream({static_cast<const unsigned char*>(stream), static_cast<size_t>(length)},
                        DumpStyle::Csv, table);
    MFree(stream);
    if (!table.notes.empty()) o.note(in, table.notes.substr(0, table.notes.size() - 1));
    if (!shownOk) return o.fail(in, "cannot write CSV: " + table.error);
    writeTo(o, out, table.text.data(), table.text.size());
}

// "1 cell was", "2 cells were": a count with its noun (and verb) in agreement.
std::string count(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What reading a Lotus file left out or changed, always; with `verbose` also what it carried.
std::vector<std::string> lotusNotes(const LotusCounts& n, bool verbose) {
    std::vector<std::string> notes;
    if (n.outOfRange)
        notes.push_back("left out " + count(n.outOfRange, "cell", "cells") +
                        " beyond row or column 32768, which DIF export cannot hold");
    if (n.cutTexts)
        notes.push_back("cut " + count(n.cutTexts, "text", "texts") +
                        " to the 32760 characters a label can hold");
    if (n.textsDifCannotHold)
        notes.push_back(count(n.textsDifCannotHold, "text holds", "texts hold") +
                        " a line break, which DIF cannot carry: the export writes each as a "
                        "space (the first such text is in " +
                        columnLetters(n.firstColumn) + std::to_string(n.firstRow + 1) + ")");
    if (!verbose) return notes;
    notes.push_back("carried " + std::to_string(n.numbers) + " numbers, " +
                    std::to_string(n.integers) + " integers, " + std::to_string(n.labels) +
                    " labels, " + std::to_string(n.formulas) + " formula values, " +
                    std::to_string(n.formulaStrings) + " formula strings");
    if (n.replaced)
        notes.push_back(count(n.replaced, "cell was", "cells were") +
                        " replaced by a later cell at the same position");
    if (n.strayStrings)
        notes.push_back(
            "passed over " +
            count(n.strayStrings, "STRING record that follows", "STRING records that follow") +
            " no formula of its cell");
    if (n.trailingBytes)
        notes.push_back("passed over " +
                        count(static_cast<long>(n.trailingBytes), "byte", "bytes") +
                        " after the EOF record");
    return notes;
}

// Export takes a Lotus worksheet or a worksheet record stream whose records walk to their end
// record. Anything else (an empty file, a DIF, a sheet stream, a picture) would come out as an
// empty or half table that a script takes for success: refused, unless --raw asks for the
// filter's own reading of the bytes. Inputs export learns to recognise are told apart before
// this.
bool takeAsRecordStream(std::span<const unsigned char> bytes, bool raw, const std::string& in,
                        Outcome& o) {
    std::optional<std::string> problem = recordStreamProblem(bytes);
    if (!problem) return true;
    std::string what = "not a Lotus worksheet, and as a worksheet record stream it has " + *problem;
    if (!raw) {
        o.fail(in, what + "; not converted (--raw hands it to the filter as it is)");
        return false;
    }
    o.note(in, what + "; handed to the filter as it is");
    return true;
}

void exportFile(const Module& module, ConvertOptions options, Input& input, const std::string& in,
                const std::string& out, Outcome& o) {
    std::span<unsigned char> stream(input.data(), input.size());
    std::vector<unsigned char> records;
    LotusCounts n;
    std::string error;
    switch (lotusToRecordStream(input, records, n, error)) {
        case LotusResult::Refused:
            return o.fail(in, error);
        case LotusResult::Converted:
            if (records.size() > INT_MAX) return o.fail(in, "too many cells to export");
            stream = records;
            for (const std::string& line : lotusNotes(n, options.verbose)) o.note(in, line);
            break;
        case LotusResult::NotLotus:
            if (!takeAsRecordStream(input, options.raw, in, o)) return;
            break;
    }
    int length = 0;
    void* text = module.filter->exportFile(stream.data(), static_cast<int>(stream.size()), length,
                                           nullptr, nullptr);
    if (!text)
        return o.fail(in,
                      "the filter returned no text: the host allocator refused it memory, "
                      "or the text would pass 1 GiB");
    writeTo(o, out, text, static_cast<size_t>(length));
    MFree(text);
}

}  // namespace

Outcome convertFile(const Module& module, Conversion conversion, ConvertOptions options,
                    const std::string& in, const std::string& out) {
    Outcome o;
    Input input;
    std::string error;
    switch (readInput(in, INT_MAX, input, error)) {
        case ReadResult::Failed:
            o.fail(in, "cannot read: " + error);
            return o;
        case ReadResult::TooLarge:
            o.fail(in, "too large: the filter takes at most 2 GiB");
            return o;
        case ReadResult::Read:
            break;
    }
    o.bytesIn = input.size();
    if (wouldOverwrite(input, out)) {
        o.fail(in, "the output " + shownOutput(out) + " would replace the input");
    } else if (conversion == Conversion::Export) {
        exportFile(module, options, input, in, out, o);
    } else {
        importFile(module, conversion == Conversion::ImportCsv, input, in, out, o);
    }
    return o;
}

}  // namespace vornhost
