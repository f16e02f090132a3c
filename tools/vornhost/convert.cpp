#include "tools/vornhost/convert.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "tools/vornhost/args.h"
#include "tools/vornhost/conversion_steps.h"
#include "tools/vornhost/direction.h"
#include "tools/vornhost/files.h"
#include "tools/vornhost/input_kind.h"
#include "tools/vornhost/messages.h"

namespace vornhost {

size_t extensionAt(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash)
               ? dot
               : std::string::npos;
}

std::string withExtension(const std::string& path, const char* extension) {
    return path.substr(0, extensionAt(path)) + extension;
}

const char* extensionFor(Conversion c, const CsvFormat& csv) {
    switch (c) {
        case Conversion::Import:
            return ".vorn";
        case Conversion::ImportCsv:
        case Conversion::StreamCsv:
            return csv.separator == '\t' ? ".tsv" : ".csv";
        default:
            return ".dif";
    }
}

ConvertOptions convertOptions(const Args& args) {
    ConvertOptions options;
    options.verbose = args.verbose;
    options.raw = args.raw;
    options.force = args.force;
    options.allowLoss = args.allowLoss;
    options.fromCode = args.fromCode;
    options.toCode = args.toCode;
    options.bom = args.bom;
    options.csv = args.csvFormat;
    options.verb = args.verb;
    options.csvAsked = args.csv && args.verb == Verb::Export;
    // What convert writes as tsv is tab-separated whatever the output's name ('-', -d's).
    if (args.verb == Verb::Convert && args.to == "tsv" && !options.csv.separator)
        options.csv.separator = '\t';
    return options;
}

bool readWhole(const std::string& in, bool sheetStream, Input& input, std::string& problem,
               bool inPieces, unsigned threads) {
    std::string error;
    uint64_t limit = inPieces ? UINT64_MAX : sheetStream ? kSheetStreamLimit : kModuleLimit;
    // A text read in pieces on several threads is not read in at once: its pages come in on the
    // threads that scan and import it, side by side.
    HeadCheck readInAtOnce = inPieces && threads > 1
                                 ? [](std::span<const unsigned char>) { return false; }
                             : sheetStream ? beginsAsSheetStream
                                           : headIsDif;
    switch (readInput(in, limit, input, error, readInAtOnce)) {
        case ReadResult::Failed:
            problem = "cannot read: " + error;
            return false;
        case ReadResult::TooLarge:
            problem = sheetStream ? "too large: a sheet stream holds at most 4 GiB"
                                  : "too large: the filter takes at most 2 GiB";
            return false;
        case ReadResult::Read:
            return true;
    }
    return false;
}

namespace {

// The kinds that read alike: CSV whatever its separator, Lotus whatever its release.
bool sameType(const std::string& a, const std::string& b) {
    auto plain = [](const std::string& t) {
        return t == "tsv" ? std::string("csv") : t == "wks" ? std::string("wk1") : t;
    };
    return plain(a) == plain(b);
}

// What `in` holds decides how it is read, before its name: export reads a CSV however it is
// named, and a sheet stream or a Lotus file named .csv as what it is; DIF text given to export,
// or anything else to import, is refused with the command that converts it. Says so when the
// bytes chose otherwise than the name (a .txt read as CSV). False when refused.
bool readAsItIs(std::span<const unsigned char> input, Conversion& conversion,
                const ConvertOptions& options, const std::string& in, Outcome& o) {
    // --raw hands what export is given to the filter as it is, whatever it holds.
    if (options.raw && conversion == Conversion::Export) return true;
    InputKind kind = kindOf(input);
    bool exports = conversion == Conversion::Export || conversion == Conversion::ExportCsv;
    bool imports = conversion == Conversion::Import || conversion == Conversion::ImportCsv;
    std::string command = commandFor(kind, in);
    if (std::string refusal = imports ? otherKindRefusal(kind, input) : ""; !refusal.empty()) {
        o.fail(in, refusal + ": " + command);
        return false;
    }
    if (exports && kind == InputKind::Dif) {
        o.fail(in, "not converted: it is DIF text, which export writes: " + command);
        return false;
    }
    if (exports && kind == InputKind::Csv) conversion = Conversion::ExportCsv;
    if (exports && (kind == InputKind::SheetStream || kind == InputKind::Lotus))
        conversion = Conversion::Export;
    // import reads DIF whatever the name; export --csv reads a text as asked.
    bool named = options.verb == Verb::Import || (options.csvAsked && kind == InputKind::Csv);
    std::string says = fileType(in);
    if (in == "-" || named || kind == InputKind::Other || sameType(says, typeOfKind(kind, in)))
        return true;
    o.note(in, std::string("read as ") + kindName(kind) + ", as its first bytes show" +
                   (says.empty() ? " (its name says no type)" : ", though its name says " + says));
    return true;
}

void convertInto(Outcome& o, const Module& module, Conversion conversion, ConvertOptions options,
                 const std::string& in, const std::string& out) {
    Input input;
    std::string problem;
    if (!readWhole(in, conversion == Conversion::StreamCsv, input, problem,
                   conversion == Conversion::ImportCsv, options.jobs))
        return o.fail(in, problem);
    o.bytesIn = input.size();
    o.step = "converting it";
    if (!readAsItIs(input, conversion, options, in, o)) return;
    // A .tsv name makes its CSV tab-separated.
    options.csv = csvFormatFor(options.csv, conversion == Conversion::ExportCsv ? in : out);
    if (wouldOverwrite(input, out)) {
        o.fail(in, "the output " + shownOutput(out) + " would replace the input");
    } else if (conversion == Conversion::Export || conversion == Conversion::ExportCsv) {
        exportFile(module, options, conversion == Conversion::ExportCsv, input, in, out, o);
    } else if (conversion == Conversion::StreamCsv) {
        writeCsv(input, StreamText::Cp850, options, in, out, o);
    } else {
        importFile(module, options, conversion == Conversion::ImportCsv, input, in, out, o);
    }
}

}  // namespace

Outcome convertFile(const Module& module, Conversion conversion, ConvertOptions options,
                    const std::string& in, const std::string& out) {
    // Memory running out is one file's failure, not the process's: the blocks and temporary
    // files of the conversion are released on the way out, and a batch goes on with the rest.
    Outcome o;
    try {
        convertInto(o, module, conversion, std::move(options), in, out);
    } catch (const std::bad_alloc&) {
        o.fail(in, std::string("out of memory while ") + o.step);
    } catch (const std::length_error&) {
        // A text longer than a string of this process can be (a recoding past 4 GiB on a
        // 32-bit machine).
        o.fail(in, std::string("too large for this machine's address space while ") + o.step);
    } catch (const std::exception& e) {
        o.fail(in, std::string("failed while ") + o.step + ": " + e.what());
    }
    return o;
}

}  // namespace vornhost
