// vornhost: a command-line host for Vorn file filter modules. It loads the module with dlopen,
// binds the factory by name and from then on talks to the filter only through its vtable.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/vorncore.h"
#include "tools/vornhost/dump.h"
#include "tools/vornhost/files.h"
#include "tools/vornhost/lotus.h"
#include "tools/vornhost/module.h"

namespace vornhost {
namespace {

constexpr int kOk = 0, kFailed = 1, kUsage = 2;

const char kGeneralHelp[] =
    "usage: vornhost [--module PATH] COMMAND [OPTIONS] [FILE...]\n"
    "\n"
    "Commands:\n"
    "  info     what the filter module says about itself\n"
    "  import   DIF text to a sheet stream, or to CSV with --csv\n"
    "  export   a worksheet record stream or a Lotus .wk1/.wks file to DIF text\n"
    "  dump     a sheet stream shown as a grid, as a list of records, or as CSV\n"
    "\n"
    "'vornhost COMMAND --help' shows the options and examples of a command.\n"
    "\n"
    "  --module PATH  load this filter module in place of the default one (the libvorndif.so\n"
    "                 beside vornhost, or installed, lib/vorndif/libvorndif.so)\n"
    "  --help, -h     this text; --version  the version\n"
    "\n"
    "Examples:\n"
    "  vornhost import examples/sales.dif -o sales.vorn && vornhost dump sales.vorn\n"
    "  vornhost export examples/budget.wk1 -o budget.dif --verbose\n"
    "  vornhost import -d out *.dif\n"
    "\n"
    "Exit status: 0 success; 1 a file could not be read, converted or written (in a batch:\n"
    "any of them); 2 a usage error. The manual is docs/vornhost.md.\n";

const char kInfoHelp[] =
    "usage: vornhost [--module PATH] info\n"
    "\n"
    "Loads the filter module as the host does and shows its name and description (from its\n"
    "identity note), its path, and what it answers through its interface.\n"
    "\n"
    "Example:\n"
    "  vornhost --module build/libvorndif.so info\n";

const char kImportHelp[] =
    "usage: vornhost import IN.dif [-o OUT] [--csv]\n"
    "       vornhost import IN.dif... -d OUTDIR [--csv] [-j N]\n"
    "\n"
    "Hands the text of a DIF file to the filter module and writes the sheet stream it returns\n"
    "or, with --csv, the stream's cells as CSV. Output files appear complete or not at all.\n"
    "\n"
    "  -o OUT     the output file; default IN with its extension replaced by .vorn (.csv with\n"
    "             --csv). '-' as IN reads standard input, '-' as OUT (the default for IN '-')\n"
    "             writes standard output\n"
    "  --csv      write CSV (RFC 4180, CR LF line ends) in place of the sheet stream\n"
    "  -d OUTDIR  convert every IN into OUTDIR (created if missing), each named after its\n"
    "             input: a/x.dif becomes OUTDIR/x.vorn (OUTDIR/x.csv with --csv)\n"
    "  -j N       with -d, convert N files at a time (default: one per core)\n"
    "\n"
    "Examples:\n"
    "  vornhost import examples/sales.dif -o sales.vorn\n"
    "  vornhost import examples/sales.dif --csv -o -\n"
    "  vornhost import examples/sales.dif -o - | vornhost dump - --csv\n"
    "  vornhost import -d out -j 4 data/*.dif\n";

const char kExportHelp[] =
    "usage: vornhost export IN [-o OUT.dif] [--verbose]\n"
    "       vornhost export IN... -d OUTDIR [-j N] [--verbose]\n"
    "\n"
    "Hands a sheet to the filter module and writes the DIF text it returns. IN is a Lotus\n"
    "1-2-3 release 1 or 2 worksheet (.wks, .wk1), which is read as the host loads it: its\n"
    "number, integer, label and formula cells go to the module in row-major order. Any other\n"
    "IN is taken as a worksheet record stream and handed over as it is. Later Lotus\n"
    "generations (.wk3 and after) and Works 3 files are refused.\n"
    "\n"
    "  -o OUT     the output file; default IN with its extension replaced by .dif; '-' as IN\n"
    "             reads standard input, '-' as OUT (the default for IN '-') writes standard "
    "output\n"
    "  --verbose  say how many cells of each kind were carried (on standard error)\n"
    "  -d OUTDIR  convert every IN into OUTDIR (created if missing): a/x.wk1 becomes OUTDIR/x.dif\n"
    "  -j N       with -d, convert N files at a time (default: one per core)\n"
    "\n"
    "Examples:\n"
    "  vornhost export examples/budget.wk1 -o budget.dif --verbose\n"
    "  vornhost export examples/budget.wk1 -o - | vornhost import - --csv -o -\n"
    "  vornhost export -d dif sheets/*.wk1\n";

const char kDumpHelp[] =
    "usage: vornhost dump FILE [--records | --csv] [-o OUT]\n"
    "\n"
    "Reads a sheet stream (what 'vornhost import' writes) and shows its title, its size and\n"
    "its cells as a grid of the rows and columns that hold cells (at most 100 rows and 12\n"
    "columns: --csv writes all). A broken stream is reported with the offset where it breaks.\n"
    "\n"
    "  --records  list every record: offset, type, length and fields\n"
    "  --csv      write every cell as CSV (RFC 4180, CR LF line ends; NA as #N/A, ERROR as\n"
    "             #ERROR), rows 1 to the last used one and columns A to the last used one\n"
    "  -o OUT     write to OUT in place of standard output\n"
    "  FILE '-'   read standard input\n"
    "\n"
    "Examples:\n"
    "  vornhost dump sales.vorn\n"
    "  vornhost dump sales.vorn --records\n"
    "  vornhost import examples/sales.dif -o - | vornhost dump - --csv\n";

std::string shown(const std::string& file) {
    return file == "-" ? "<stdin>" : file;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "vornhost: %s\n(try 'vornhost --help')\n", message.c_str());
    return kUsage;
}

int fileError(const std::string& file, const std::string& problem) {
    std::fprintf(stderr, "vornhost: %s: %s\n", shown(file).c_str(), problem.c_str());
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

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

enum class Conversion { Import, ImportCsv, Export };

const char* extensionFor(Conversion c) {
    return c == Conversion::Import ? ".vorn" : c == Conversion::ImportCsv ? ".csv" : ".dif";
}

// What converting one file came to. The messages are kept, not printed, so that files
// converted side by side do not interleave their lines.
struct Outcome {
    bool ok = true;
    uint64_t bytesIn = 0, bytesOut = 0;
    std::string messages;

    void note(const std::string& file, const std::string& text) {
        messages += "vornhost: " + shown(file) + ": " + text + "\n";
    }
    void fail(const std::string& file, const std::string& text) {
        note(file, text);
        ok = false;
    }
};

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return a != "-" && b != "-" && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void writeTo(Outcome& o, const std::string& out, const void* data, size_t size) {
    std::string error;
    if (writeOutput(out, data, size, error))
        o.bytesOut = size;
    else
        o.fail(out, "cannot write: " + error);
}

void importFile(const Module& module, bool csv, std::vector<unsigned char>& text,
                const std::string& in, const std::string& out, Outcome& o) {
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

void exportFile(const Module& module, bool verbose, std::vector<unsigned char>& bytes,
                const std::string& in, const std::string& out, Outcome& o) {
    std::vector<unsigned char> records;
    LotusCounts n;
    std::string error;
    switch (lotusToRecordStream(bytes, records, n, error)) {
        case LotusResult::Refused:
            return o.fail(in, error);
        case LotusResult::Converted:
            if (records.size() > INT_MAX) return o.fail(in, "too many cells to export");
            bytes.swap(records);
            for (const std::string& line : lotusNotes(n, verbose)) o.note(in, line);
            break;
        case LotusResult::NotLotus:
            if (auto problem = recordStreamProblem(bytes))
                o.note(in, "not a Lotus worksheet, and as a worksheet record stream it has " +
                               *problem + "; handed to the filter as it is");
            break;
    }
    int length = 0;
    void* text = module.filter->exportFile(bytes.data(), static_cast<int>(bytes.size()), length,
                                           nullptr, nullptr);
    if (!text)
        return o.fail(in,
                      "the filter returned no text: the host allocator refused it memory, "
                      "or the text would pass 1 GiB");
    writeTo(o, out, text, static_cast<size_t>(length));
    MFree(text);
}

Outcome convertFile(const Module& module, Conversion conversion, bool verbose,
                    const std::string& in, const std::string& out) {
    Outcome o;
    std::vector<unsigned char> bytes;
    std::string error;
    if (!readInput(in, bytes, error)) {
        o.fail(in, "cannot read: " + error);
        return o;
    }
    o.bytesIn = bytes.size();
    if (bytes.size() > INT_MAX) {
        o.fail(in, "too large: the filter takes at most 2 GiB");
    } else if (sameFile(in, out)) {
        o.fail(in, "the output " + out + " would replace the input");
    } else if (conversion == Conversion::Export) {
        exportFile(module, verbose, bytes, in, out, o);
    } else {
        importFile(module, conversion == Conversion::ImportCsv, bytes, in, out, o);
    }
    return o;
}

std::string amount(uint64_t bytes) {
    char buf[32];
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes < 1024 * 1024) {
        std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(bytes) / 1024);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    }
    return buf;
}

struct Batch {
    Batch(const Module& m, Conversion c, bool v, const std::vector<std::string>& in)
        : module(m), conversion(c), verbose(v), inputs(in) {}

    const Module& module;
    Conversion conversion;
    bool verbose;
    std::vector<std::string> inputs, outputs;
    std::vector<bool> refused;  // inputs not converted because of a clash of names

    std::mutex lock;  // guards what follows, and standard error
    size_t done = 0, failed = 0;
    uint64_t bytesIn = 0, bytesOut = 0;
    bool progress = false;
    std::chrono::steady_clock::time_point lastDrawn{};

    // One line, redrawn in place, at most ten times a second.
    void drawProgress(const std::string& file, bool force) {
        auto now = std::chrono::steady_clock::now();
        if (!force && now - lastDrawn < std::chrono::milliseconds(100)) return;
        lastDrawn = now;
        std::fprintf(stderr, "\r\033[Kvornhost: [%zu/%zu] %s", done, inputs.size(),
                     shown(file).c_str());
        std::fflush(stderr);
    }

    void finished(size_t i, const Outcome& o) {
        std::lock_guard<std::mutex> g(lock);
        ++done;
        if (!o.ok) ++failed;
        bytesIn += o.bytesIn;
        bytesOut += o.bytesOut;
        if (progress && !o.messages.empty()) std::fputs("\r\033[K", stderr);
        std::fputs(o.messages.c_str(), stderr);
        if (progress) drawProgress(inputs[i], done == 1 || !o.messages.empty());
    }
};

int runBatch(Batch& b, unsigned jobs) {
    auto start = std::chrono::steady_clock::now();
    b.progress = b.inputs.size() > 1 && isatty(STDERR_FILENO);
    std::atomic<size_t> next{0};
    auto work = [&b, &next] {
        for (size_t i; (i = next++) < b.inputs.size();) {
            if (b.refused[i]) continue;
            b.finished(i,
                       convertFile(b.module, b.conversion, b.verbose, b.inputs[i], b.outputs[i]));
        }
    };
    std::vector<std::thread> workers;
    for (unsigned k = 1; k < std::min<size_t>(jobs, b.inputs.size()); ++k)
        workers.emplace_back(work);
    work();
    for (std::thread& t : workers) t.join();
    if (b.progress) std::fputs("\r\033[K", stderr);

    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t failed =
        b.failed + static_cast<size_t>(std::count(b.refused.begin(), b.refused.end(), true));
    std::fprintf(stderr,
                 "vornhost: %zu files: %zu converted, %zu failed; %s read, %s written in %.2f s\n",
                 b.inputs.size(), b.inputs.size() - failed, failed, amount(b.bytesIn).c_str(),
                 amount(b.bytesOut).c_str(), seconds);
    return failed ? kFailed : kOk;
}

struct Args {
    std::string modulePath;
    std::string command;
    std::vector<std::string> inputs;
    std::string output, outputDir;
    unsigned jobs = 0;
    bool verbose = false, csv = false, records = false, help = false;
    std::vector<std::string> options;  // as given, to check them against the command
    std::string error;                 // the first usage problem met
};

void parseArgs(int argc, char** argv, Args& args) {
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto problem = [&](const std::string& text) {
            if (args.error.empty()) args.error = text;
        };
        auto value = [&](std::string& into, const char* what) {
            if (i + 1 >= argc) return problem(a + " needs " + what);
            into = argv[++i];
        };
        if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
            (args.command.empty() ? args.command : args.inputs.emplace_back()) = a;
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        args.options.push_back(a);
        if (a == "--help" || a == "-h") {
            args.help = true;
        } else if (a == "--version") {
            // answered before anything else is looked at
        } else if (a == "--module") {
            value(args.modulePath, "a path");
        } else if (a == "-o" || a == "--output") {
            value(args.output, "a file name");
        } else if (a == "-d" || a == "--output-dir") {
            value(args.outputDir, "a directory");
        } else if (a == "-j" || a == "--jobs") {
            std::string n;
            value(n, "a number");
            auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), args.jobs);
            if (!n.empty() && (ec != std::errc() || end != n.data() + n.size() || args.jobs < 1 ||
                               args.jobs > 1024))
                problem(a + " needs a number from 1 to 1024, not '" + n + "'");
        } else if (a == "--verbose" || a == "-v") {
            args.verbose = true;
        } else if (a == "--records") {
            args.records = true;
        } else if (a == "--csv") {
            args.csv = true;
        } else {
            problem("unknown option " + a);
        }
    }
}

// Which options each command takes (besides --module and --help).
bool optionFits(const std::string& command, const std::string& option) {
    static const std::map<std::string, std::vector<std::string>> taken = {
        {"info", {}},
        {"import", {"-o", "--output", "-d", "--output-dir", "-j", "--jobs", "--csv"}},
        {"export", {"-o", "--output", "-d", "--output-dir", "-j", "--jobs", "--verbose", "-v"}},
        {"dump", {"-o", "--output", "--records", "--csv"}},
    };
    if (option == "--module" || option == "--help" || option == "-h") return true;
    const auto& list = taken.at(command);
    return std::find(list.begin(), list.end(), option) != list.end();
}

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

int runDump(const Args& args) {
    const std::string& in = args.inputs[0];
    std::vector<unsigned char> bytes;
    std::string error;
    if (!readInput(in, bytes, error)) return fileError(in, "cannot read: " + error);
    DumpStyle style = args.records ? DumpStyle::Records
                      : args.csv   ? DumpStyle::Csv
                                   : DumpStyle::Grid;
    DumpOutput shownStream;
    bool ok = dumpSheetStream(bytes, style, shownStream);
    std::string out = args.output.empty() ? "-" : args.output;
    if (!shownStream.text.empty() &&
        !writeOutput(out, shownStream.text.data(), shownStream.text.size(), error))
        return fileError(out, "cannot write: " + error);
    if (!shownStream.notes.empty())
        std::fprintf(stderr, "vornhost: %s: %s", shown(in).c_str(), shownStream.notes.c_str());
    return ok ? kOk : fileError(in, shownStream.error);
}

// The inputs of a batch that would write one output, by that output.
std::map<std::string, std::vector<size_t>> sharedOutputs(const std::vector<std::string>& outputs) {
    std::map<std::string, std::vector<size_t>> users;
    for (size_t i = 0; i < outputs.size(); ++i) users[outputs[i]].push_back(i);
    std::erase_if(users, [](const auto& entry) { return entry.second.size() < 2; });
    return users;
}

// The output of each input in a batch: OUTDIR/NAME.EXT. Inputs whose names differ only in
// their extension (x.wk1, x.wks) keep it to stay apart (x.wk1.dif, x.wks.dif), and say so.
// Inputs that still share an output (one name in two directories) are refused, all of them:
// whichever was written last would silently replace the others.
void planBatch(const Args& args, Batch& b) {
    std::string dir = args.outputDir;
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const char* extension = extensionFor(b.conversion);
    for (const std::string& in : b.inputs)
        b.outputs.push_back(dir + "/" + withExtension(baseName(in), extension));
    std::vector<std::string> plain = b.outputs;
    for (const auto& shared : sharedOutputs(plain))
        for (size_t i : shared.second) b.outputs[i] = dir + "/" + baseName(b.inputs[i]) + extension;

    b.refused.assign(b.inputs.size(), false);
    for (const auto& shared : sharedOutputs(b.outputs)) {
        const std::vector<size_t>& users = shared.second;
        for (size_t i : users) {
            b.refused[i] = true;
            std::string others;
            for (size_t k : users)
                if (k != i) others += (others.empty() ? "" : ", ") + b.inputs[k];
            fileError(b.inputs[i], "not converted: its output " + plain[i] +
                                       " would also be the output of " + others +
                                       "; convert them into different directories");
        }
    }
    for (size_t i = 0; i < b.inputs.size(); ++i)
        if (!b.refused[i] && b.outputs[i] != plain[i])
            std::fprintf(stderr, "vornhost: %s: written as %s, since another input also makes %s\n",
                         b.inputs[i].c_str(), b.outputs[i].c_str(), plain[i].c_str());
}

bool makeDirectory(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        fileError(dir, "not a directory");
        return false;
    }
    if (mkdir(dir.c_str(), 0777) == 0) return true;
    fileError(dir, std::string("cannot create the output directory: ") + std::strerror(errno));
    return false;
}

int runConversions(const Module& module, const Args& args) {
    Conversion conversion = args.command == "export" ? Conversion::Export
                            : args.csv               ? Conversion::ImportCsv
                                                     : Conversion::Import;
    if (args.outputDir.empty()) {
        const std::string& in = args.inputs[0];
        std::string out = !args.output.empty() ? args.output
                          : in == "-"          ? "-"
                                               : withExtension(in, extensionFor(conversion));
        Outcome o = convertFile(module, conversion, args.verbose, in, out);
        std::fputs(o.messages.c_str(), stderr);
        return o.ok ? kOk : kFailed;
    }
    if (!makeDirectory(args.outputDir)) return kFailed;
    Batch b(module, conversion, args.verbose, args.inputs);
    planBatch(args, b);
    unsigned jobs = args.jobs ? args.jobs : std::max(1u, std::thread::hardware_concurrency());
    return runBatch(b, jobs);
}

const char* helpFor(const std::string& command) {
    if (command == "info") return kInfoHelp;
    if (command == "import") return kImportHelp;
    if (command == "export") return kExportHelp;
    if (command == "dump") return kDumpHelp;
    return kGeneralHelp;
}

int run(int argc, char** argv) {
    Args args;
    parseArgs(argc, argv, args);
    for (const std::string& option : args.options) {
        if (option == "--version") {
            std::printf("vornhost %s\n", VORNDIF_VERSION);
            return kOk;
        }
    }
    const std::string& c = args.command;
    bool known = c == "info" || c == "import" || c == "export" || c == "dump";
    if (args.help) {
        std::fputs(helpFor(c), stdout);
        return kOk;
    }
    if (!args.error.empty()) return usageError(args.error);
    if (c.empty()) return usageError("no command given");
    if (!known) return usageError("unknown command " + c);
    for (const std::string& option : args.options)
        if (!optionFits(c, option)) return usageError(c + " does not take " + option);

    if (c == "info" && !args.inputs.empty()) return usageError("info takes no files");
    if (c != "info") {
        if (args.inputs.empty()) return usageError(c + " needs an input file");
        if (args.records && args.csv) return usageError("choose one of --records and --csv");
        if (!args.outputDir.empty() && !args.output.empty())
            return usageError(
                "-o names one output file; with -d every output is named after "
                "its input");
        if (args.outputDir.empty() && args.inputs.size() > 1)
            return usageError(c == "dump" ? "dump takes one file"
                                          : "several input files need -d OUTDIR");
        if (!args.outputDir.empty() &&
            std::find(args.inputs.begin(), args.inputs.end(), "-") != args.inputs.end())
            return usageError("standard input has no name to give an output in OUTDIR");
    }
    if (c == "dump") return runDump(args);

    Module module;
    std::string path = args.modulePath.empty() ? defaultModulePath() : args.modulePath;
    std::string error;
    if (!loadModule(path, module, error)) return fileError(path, "cannot load module: " + error);
    int rc = c == "info" ? runInfo(module) : runConversions(module, args);
    unloadModule(module);
    return rc;
}

}  // namespace
}  // namespace vornhost

int main(int argc, char** argv) {
    return vornhost::run(argc, argv);
}
