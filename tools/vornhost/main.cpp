// vornhost: a command-line host for Vorn file filter modules. It loads the module with dlopen,
// binds the factory by name and from then on talks to the filter only through its vtable.
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/vornhost/args.h"
#include "tools/vornhost/batch.h"
#include "tools/vornhost/convert.h"
#include "tools/vornhost/csv_reader.h"
#include "tools/vornhost/csv_writer.h"
#include "tools/vornhost/direction.h"
#include "tools/vornhost/dump.h"
#include "tools/vornhost/files.h"
#include "tools/vornhost/help.h"
#include "tools/vornhost/input_kind.h"
#include "tools/vornhost/module.h"

namespace vornhost {
namespace {

int usageError(const std::string& message) {
    // The message may quote a file name or a word of the command line.
    std::fprintf(stderr, "vornhost: %s\n(try 'vornhost --help')\n", printable(message).c_str());
    return kUsage;
}

int runInfo(const Module& module) {
    VornFileFilter* f = module.filter;
    std::printf("module:      %s\n", module.name.empty() ? "(unnamed)" : module.name.c_str());
    std::printf("description: %s\n", module.description.c_str());
    std::printf("version:     %s\n", module.version.c_str());
    std::printf("path:        %s\n", module.path.c_str());
    std::printf("type name:   %s\n", f->fileTypeName());
    std::printf("extension:   %s\n", f->fileExtension());
    std::printf("flags:       A=%d B=%d C=%d D=%d\n", f->queryFlagA(), f->queryFlagB(),
                f->queryFlagC(), f->queryFlagD());
    return kOk;
}

int runDump(const Args& args) {
    const std::string& in = args.inputs[0];
    std::string out = args.output.empty() ? "-" : args.output;
    Input bytes;
    std::string problem;
    if (!readWhole(in, true, bytes, problem)) return fileError(in, problem);
    // A file of another kind is no broken stream: the command that shows it is named.
    InputKind kind = kindOf(bytes);
    if (kind == InputKind::Dif)
        return fileError(in, "not a sheet stream: it is DIF text; vornhost import " +
                                 (in == "-" ? std::string("-") : shellWord(in)) +
                                 " -o - | vornhost dump - shows it");
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (kind == InputKind::Lotus || (kind == InputKind::Csv && readsAsTable(text)))
        return fileError(in, std::string("not a sheet stream: it ") +
                                 (kind == InputKind::Csv ? "reads as " : "is ") + kindName(kind) +
                                 "; " + commandFor(kind, in) + " converts it to DIF");
    if (wouldOverwrite(bytes, out))
        return fileError(in, "the output " + shownOutput(out) + " would replace the input");
    if (args.csv) {
        CsvTable table;
        std::string why, error;
        if (!table.measure(bytes, StreamText::Cp850, csvFormatFor(args.csvFormat, out), why))
            return fileError(in, why);
        auto make = [&](const PieceWriter& write) { return table.write(write, why); };
        bool written = writeOutput(out, make, args.force, error);
        if (!table.notes().empty())
            std::fprintf(stderr, "vornhost: %s: %s", shown(in).c_str(), table.notes().c_str());
        if (written) return kOk;
        return why.empty() ? fileError(shownOutput(out), "cannot write: " + error)
                           : fileError(in, why);
    }
    DumpStyle style = args.records ? DumpStyle::Records : DumpStyle::Grid;
    DumpOutput shownStream;
    bool ok = dumpSheetStream(bytes, style, shownStream);
    // A broken stream's partial listing is shown where it passes by (a terminal, a pipe, a
    // device), never made into a file.
    bool write = ok || (!shownStream.text.empty() && !writesAFileWhole(out));
    std::string error;
    if (write &&
        !writeOutput(out, shownStream.text.data(), shownStream.text.size(), args.force, error))
        return fileError(shownOutput(out), "cannot write: " + error);
    if (!shownStream.notes.empty())
        std::fprintf(stderr, "vornhost: %s: %s", shown(in).c_str(), shownStream.notes.c_str());
    // Whatever the listing style, a file named by -o is untouched by a broken stream: said as
    // it is, "left as it was" for one that exists and "nothing written" for one that did not.
    if (!ok && !write && out != "-") {
        struct stat st {};
        shownStream.error += stat(out.c_str(), &st) == 0
                                 ? "; " + shownOutput(out) + " left as it was"
                                 : std::string("; nothing written");
    }
    return ok ? kOk : fileError(in, shownStream.error);
}

// An output whose name says another type than it holds (import's sheet stream in x.csv) is
// written as asked, with a warning: mostly --csv was forgotten, or the name mistyped.
void warnOfAMisleadingName(Conversion c, const std::string& out) {
    std::string named = fileType(out);
    std::string holds = extensionFor(c, {}) + 1;  // "csv" for CSV with any separator
    if (named.empty() || named == holds || (named == "tsv" && holds == "csv")) return;
    const char* what = holds == "vorn" ? "a sheet stream" : holds == "csv" ? "CSV" : "DIF text";
    std::string hint = c == Conversion::Import ? " (import --csv writes CSV)"
                       : c == Conversion::ImportCsv
                           ? " (import without --csv writes a sheet stream)"
                           : "";
    std::fprintf(stderr, "vornhost: %s: warning: written as %s, though its name says %s%s\n",
                 shownOutput(out).c_str(), what, named.c_str(), hint.c_str());
}

int runConversions(const Module& module, const Args& args) {
    std::vector<Conversion> conversions;
    std::string error;  // convert's pairs are checked before
    for (const std::string& in : args.inputs)
        conversions.push_back(*conversionFor(args, in, args.to, error));
    ConvertOptions options = convertOptions(args);
    unsigned jobs = args.jobs ? args.jobs : defaultJobs();
    options.jobs = jobs;
    if (args.outputDir.empty()) {
        const std::string& in = args.inputs[0];
        std::string out = !args.output.empty() ? args.output
                          : in == "-"
                              ? "-"
                              : withExtension(in, extensionFor(conversions[0], options.csv));
        Outcome o = convertFile(module, conversions[0], options, in, out);
        std::fputs(o.messages.c_str(), stderr);
        // Said once the output is written, never of one that was not.
        if (o.ok && args.verb != Verb::Convert) warnOfAMisleadingName(conversions[0], out);
        return o.ok ? kOk : kFailed;
    }
    if (!makeDirectory(args.outputDir)) return kFailed;
    // The threads shared among the files converted at once.
    size_t atOnce = std::clamp<size_t>(args.inputs.size(), 1, jobs);
    options.jobs = std::max<unsigned>(1, jobs / static_cast<unsigned>(atOnce));
    Batch b(module, conversions, options, args.inputs);
    planBatch(args.outputDir, b);
    return runBatch(b, jobs);
}

// What info, --help and --version print goes through stdio: a write that failed on the way
// (a full disk, a closed descriptor) shows at the last flush, and is no success.
int finishStandardOutput(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    int error = std::ferror(stdout) && errno == 0 ? EIO : errno;
    endIfReaderGone(error);
    std::fprintf(stderr, "vornhost: <stdout>: cannot write: %s\n", std::strerror(error));
    return kFailed;
}

int run(int argc, char** argv) {
    Args args;
    parseArgs(argc, argv, args);
    if (args.version) {
        std::printf("vornhost %s\n", VORNDIF_VERSION);
        std::string path = args.modulePath.empty() ? defaultModulePath() : args.modulePath;
        std::printf("%s\n", moduleVersionLine(path).c_str());
        return kOk;
    }
    if (args.help) {
        std::fputs(helpFor(args.command).c_str(), stdout);
        return kOk;
    }
    if (auto problem = usageProblem(args)) return usageError(*problem);
    if (args.verb == Verb::Dump) {
        try {
            return runDump(args);
        } catch (const std::bad_alloc&) {
            return fileError(args.inputs[0], "out of memory while showing it");
        }
    }

    Module module;
    std::string path = args.modulePath.empty() ? defaultModulePath() : args.modulePath;
    std::string error;
    if (!loadModule(path, module, error)) return fileError(path, "cannot load module: " + error);
    int rc = args.verb == Verb::Info ? runInfo(module) : runConversions(module, args);
    unloadModule(module);
    return rc;
}

}  // namespace
}  // namespace vornhost

int main(int argc, char** argv) {
#if defined(M_TRIM_THRESHOLD) && defined(M_MMAP_THRESHOLD)
    // A DIF read in pieces takes and gives back blocks of a megabyte or so for every piece, on
    // every thread: kept by the C allocator for the next piece rather than handed back to the
    // system, they cost no page faults each time (a third of a one-thread conversion's time).
    // What is held at once stays what the pieces in flight hold.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
    vornhost::prepareOutputs();
    // Each file's conversion catches its own failures; what is left (memory running out while
    // the command line or a batch is planned) ends the run with a message, not an abort.
    int status;
    try {
        status = vornhost::run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("vornhost: out of memory\n", stderr);
        status = vornhost::kFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vornhost: %s\n", e.what());
        status = vornhost::kFailed;
    }
    return vornhost::finishStandardOutput(status);
}
