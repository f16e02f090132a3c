// vornhost: a command-line host for Vorn file filter modules. It loads the module with dlopen,
// binds the factory by name and from then on talks to the filter only through its vtable.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/vorncore.h"
#include "tools/vornhost/dump.h"
#include "tools/vornhost/files.h"
#include "tools/vornhost/lotus.h"
#include "tools/vornhost/module.h"

namespace vornhost {
namespace {

constexpr int kOk = 0, kFailed = 1, kUsage = 2;

const char kUsageText[] =
    "usage: vornhost [--module PATH] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  info                     what the filter module says about itself\n"
    "  import IN.dif [-o OUT]   DIF text to a sheet stream (OUT defaults to IN.vorn)\n"
    "  export IN [-o OUT.dif]   a worksheet record stream or Lotus .wk1/.wks file to DIF\n"
    "                           (--verbose counts the cells carried)\n"
    "  dump FILE [--records | --csv]\n"
    "                           show a sheet stream as a grid, its records, or CSV\n"
    "\n"
    "  '-' for IN, OUT or FILE is standard input or output.\n"
    "  --module PATH  load this filter module instead of the libvorndif.so beside vornhost\n"
    "  --help, --version\n"
    "\n"
    "Example:\n"
    "  vornhost import examples/sales.dif -o sales.vorn && vornhost dump sales.vorn\n"
    "\n"
    "Exit status: 0 success, 1 a file could not be read, converted or written, 2 usage.\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "vornhost: %s\n(try 'vornhost --help')\n", message.c_str());
    return kUsage;
}

int fileError(const std::string& file, const std::string& problem) {
    std::fprintf(stderr, "vornhost: %s: %s\n", file == "-" ? "<stdin>" : file.c_str(),
                 problem.c_str());
    return kFailed;
}

// Replaces the file's extension (if any) with `extension`.
std::string withExtension(const std::string& path, const char* extension) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? path.substr(0, dot)
                           : path;
    return stem + extension;
}

struct Args {
    std::string modulePath;
    std::string command;
    std::vector<std::string> inputs;
    std::string output;
    bool verbose = false;
    DumpStyle style = DumpStyle::Grid;
};

int runInfo(const Module& module) {
    VornFileFilter* f = module.filter;
    std::printf("module:      %s\n", module.name.empty() ? "(unnamed)" : module.name.c_str());
    std::printf("description: %s\n", module.description.c_str());
    std::printf("path:        %s\n", module.path.c_str());
    std::printf("type name:   %s\n", f->fileTypeName());
    std::printf("extension:   %s\n", f->fileExtension());
    std::printf("flags:       A=%d B=%d C=%d D=%d\n", f->queryFlagA(), f->queryFlagB(),
                f->queryFlagC(), f->queryFlagD());
    return kOk;
}

bool readForConversion(const std::string& path, std::vector<unsigned char>& bytes) {
    std::string error;
    if (!readInput(path, bytes, error)) {
        fileError(path, "cannot read: " + error);
        return false;
    }
    if (bytes.size() > 0x7fffffffu) {
        fileError(path, "too large: the filter takes at most 2 GiB");
        return false;
    }
    return true;
}

// Writes the block the filter returned and gives it back to the host allocator.
int writeResult(const std::string& out, void* block, int length) {
    std::string error;
    bool ok = writeOutput(out, block, static_cast<size_t>(length), error);
    MFree(block);
    return ok ? kOk : fileError(out, "cannot write: " + error);
}

int runImport(const Module& module, const std::string& in, const std::string& out) {
    std::vector<unsigned char> text;
    if (!readForConversion(in, text)) return kFailed;
    int length = 0;
    void* stream = module.filter->importFile(text.data(), static_cast<int>(text.size()), length,
                                             nullptr, nullptr);
    if (!stream) {
        const unsigned char* p = text.data();
        const unsigned char* end = p + text.size();
        while (p < end && (*p == ' ' || *p == '\r' || *p == '\n')) ++p;
        bool isDif = end - p >= 5 && std::memcmp(p, "TABLE", 5) == 0;
        return fileError(in, isDif ? "the filter ran out of memory"
                                   : "not a DIF file: it does not begin with TABLE");
    }
    return writeResult(out, stream, length);
}

int runExport(const Module& module, const std::string& in, const std::string& out,
              bool verbose) {
    std::vector<unsigned char> bytes;
    if (!readForConversion(in, bytes)) return kFailed;
    std::vector<unsigned char> records;
    LotusCounts counts;
    std::string error;
    switch (lotusToRecordStream(bytes, records, counts, error)) {
        case LotusResult::Refused:
            return fileError(in, error);
        case LotusResult::Converted:
            if (records.size() > 0x7fffffffu) return fileError(in, "too many cells to export");
            bytes.swap(records);
            if (verbose)
                std::fprintf(stderr,
                             "vornhost: %s: carried %ld numbers, %ld integers, %ld labels, "
                             "%ld formula values, %ld formula strings\n",
                             in.c_str(), counts.numbers, counts.integers, counts.labels,
                             counts.formulas, counts.formulaStrings);
            break;
        case LotusResult::NotLotus:
            break;
    }
    int length = 0;
    void* text = module.filter->exportFile(bytes.data(), static_cast<int>(bytes.size()), length,
                                           nullptr, nullptr);
    if (!text) return fileError(in, "the filter ran out of memory");
    return writeResult(out, text, length);
}

int runDump(const std::string& in, DumpStyle style) {
    std::vector<unsigned char> bytes;
    std::string error;
    if (!readInput(in, bytes, error)) return fileError(in, "cannot read: " + error);
    if (!dumpSheetStream(bytes.data(), bytes.size(), style, stdout, error))
        return fileError(in, error);
    return kOk;
}

int parseArgs(int argc, char** argv, Args& args) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "--module") {
            if (!value(args.modulePath)) return usageError("--module needs a path");
        } else if (a == "-o" || a == "--output") {
            if (!value(args.output)) return usageError(a + " needs a file name");
        } else if (a == "--verbose" || a == "-v") {
            args.verbose = true;
        } else if (a == "--records") {
            args.style = DumpStyle::Records;
        } else if (a == "--csv") {
            args.style = DumpStyle::Csv;
        } else if (a.size() > 1 && a[0] == '-') {
            return usageError("unknown option " + a);
        } else if (args.command.empty()) {
            args.command = a;
        } else {
            args.inputs.push_back(a);
        }
    }
    return kOk;
}

int run(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsageText, stdout);
            return kOk;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("vornhost %s\n", VORNDIF_VERSION);
            return kOk;
        }
    }
    Args args;
    if (int rc = parseArgs(argc, argv, args)) return rc;
    if (args.command.empty()) return usageError("no command given");

    const std::string& c = args.command;
    if (c == "dump") {
        if (args.inputs.size() != 1) return usageError("dump takes one file");
        return runDump(args.inputs[0], args.style);
    }
    if (c != "info" && c != "import" && c != "export") return usageError("unknown command " + c);

    Module module;
    std::string path = args.modulePath.empty() ? defaultModulePath() : args.modulePath;
    std::string error;
    if (!loadModule(path, module, error)) return fileError(path, "cannot load module: " + error);
    int rc = kOk;
    if (c == "info") {
        rc = runInfo(module);
    } else if (args.inputs.size() != 1) {
        rc = usageError(c + " takes one input file");
    } else {
        const std::string& in = args.inputs[0];
        bool toDif = c == "export";
        std::string out = !args.output.empty() ? args.output
                          : in == "-"          ? "-"
                                      : withExtension(in, toDif ? ".dif" : ".vorn");
        rc = toDif ? runExport(module, in, out, args.verbose) : runImport(module, in, out);
    }
    unloadModule(module);
    return rc;
}

}  // namespace
}  // namespace vornhost

int main(int argc, char** argv) { return vornhost::run(argc, argv); }
