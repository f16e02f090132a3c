// Whole vornhost processes, as a user runs them, beside `wc -l` of the same bytes in the same
// run: import to a sheet stream and to CSV on mixed DIF tables of 1 to 256 MB, export of the
// largest sheet a .wk1 holds, export of a million-row sheet stream and CSV on one and eight
// threads, a batch of 64 files on one and on eight workers, and batches of
// 400 and of 40,000 small files (planning must not grow faster than the files), and DIF to CSV
// in pieces on 1 to 15 threads. Each line gives the
// median wall time and the median CPU time (user and system) of several runs, with the most memory
// any run held (peak resident set).
//   build/process_bench [--runs N] [--dir DIR] [--sizes 1,4,16,22,64,256]
//                       [--only pieces|blocks] [--keep]
// The files go to /dev/shm where there is one; what the run made is removed unless --keep.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/tables.h"

namespace {

constexpr int64_t kMB = 1 << 20;
constexpr int kBatchFiles = 64, kBatchFileMB = 4;
constexpr int kSmallFiles = 40000, kSmallFileBytes = 2048;
// Lotus 1-2-3 release 2 sheets: 8192 rows of 256 columns.
constexpr int kLotusRows = 8192, kLotusColumns = 256;

struct Run {
    double ms = 0;     // wall time
    double cpuMs = 0;  // user and system time: steadier than wall time on a busy machine
    double peakMB = 0;
};

// `argv` run with its standard output to `out` (or /dev/null): wall time and peak resident set.
Run runOnce(const std::vector<std::string>& argv, const std::string& out) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // vornhost's summary lines on standard error would only interleave with the table.
        if (!std::freopen(out.empty() ? "/dev/null" : out.c_str(), "w", stdout) ||
            !std::freopen("/dev/null", "w", stderr))
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed (status %d):", status);
        for (const auto& a : argv) std::fprintf(stderr, " %s", a.c_str());
        std::fprintf(stderr, "\n");
        std::exit(1);
    }
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return {std::chrono::duration<double, std::milli>(end - start).count(),
            ms(usage.ru_utime) + ms(usage.ru_stime), static_cast<double>(usage.ru_maxrss) / 1024};
}

int runs = 5;

// Median time of `runs` runs (after one to warm the page cache), and the highest peak.
Run measure(const std::vector<std::string>& argv, const std::string& out = "") {
    runOnce(argv, out);
    std::vector<double> times, cpu;
    double peak = 0;
    for (int i = 0; i < runs; ++i) {
        Run r = runOnce(argv, out);
        times.push_back(r.ms);
        cpu.push_back(r.cpuMs);
        peak = std::max(peak, r.peakMB);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    return {times[times.size() / 2], cpu[cpu.size() / 2], peak};
}

int64_t fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

std::vector<std::string> madeFiles;  // removed at the end unless --keep

// The file, made unless it is already there. It is made in a child process: a child forked from
// a parent holding the tables would count the parent's pages in its peak.
template <class Make>
std::string made(const std::string& path, Make make) {
    if (fileSize(path) > 0) return path;
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        writeFile(path, make());
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fileSize(path) <= 0) {
        std::fprintf(stderr, "cannot make %s\n", path.c_str());
        std::exit(1);
    }
    madeFiles.push_back(path);
    return path;
}

std::string dir, vornhost;

void row(const char* what, double mbIn, const Run& host, const Run& wc, double mbOut) {
    std::printf(
        "| %-25s | %7.1f | %8.1f | %7.2f | %6.1fx | %8.1f | %7.2f | %6.1fx | %8.1f | %8.1f |\n",
        what, mbIn, host.ms, wc.ms, host.ms / wc.ms, host.cpuMs, wc.cpuMs,
        host.cpuMs / std::max(wc.cpuMs, 0.01), host.peakMB, mbIn + mbOut);
    std::fflush(stdout);
}

Run wcLines(const std::vector<std::string>& files) {
    std::vector<std::string> argv = {"wc", "-l"};
    argv.insert(argv.end(), files.begin(), files.end());
    return measure(argv);
}

// The lines of `dif` imported to a sheet stream and to CSV (made beside it as `name`.vorn and
// .csv, removed after), each against `wc -l` of it.
void importLines(const std::string& dif, const std::string& name, const std::string& label) {
    double in = static_cast<double>(fileSize(dif)) / kMB;
    Run wc = wcLines({dif});
    Run imp = measure({vornhost, "import", dif, "-o", name + ".vorn"});
    row(("import " + label).c_str(), in, imp, wc,
        static_cast<double>(fileSize(name + ".vorn")) / kMB);
    Run csv = measure({vornhost, "import", dif, "--csv", "-o", name + ".csv"});
    row(("import --csv " + label).c_str(), in, csv, wc,
        static_cast<double>(fileSize(name + ".csv")) / kMB);
    std::remove((name + ".vorn").c_str());
    std::remove((name + ".csv").c_str());
}

void conversions(int sizeMB) {
    std::string name = dir + "/mixed_" + std::to_string(sizeMB) + "MB";
    std::string dif = made(name + ".dif", [sizeMB] {
        return benchdata::difTable(benchdata::Shape::Mixed, sizeMB * kMB).bytes;
    });
    importLines(dif, name, std::to_string(sizeMB) + " MB");
}

// The mixed table with its words' letters e as the accented letter é, in Windows-1252 (read as
// such and converted to cp850 for the sheet stream and to UTF-8 for the CSV) and in UTF-8
// (converted for the sheet stream only): what the character set conversions cost.
void accentedConversions(int sizeMB) {
    const std::vector<unsigned char>& plain =
        benchdata::difTable(benchdata::Shape::Mixed, sizeMB * kMB).bytes;
    for (bool utf8 : {false, true}) {
        std::string set = utf8 ? "utf-8" : "cp1252";
        std::string name = dir + "/accented_" + set + "_" + std::to_string(sizeMB) + "MB";
        std::string dif = made(name + ".dif", [&] {
            std::vector<unsigned char> text;
            text.reserve(plain.size() * 2);
            for (unsigned char c : plain) {
                if (c != 'e') {
                    text.push_back(c);
                } else if (utf8) {
                    text.insert(text.end(), {0xC3, 0xA9});
                } else {
                    text.push_back(0xE9);
                }
            }
            return text;
        });
        importLines(dif, name, set + " " + std::to_string(sizeMB) + " MB");
    }
}

// A table of 1,000,000 rows in about 109 MB of DIF: per row four numbers, two strings and a
// missing value, as a spreadsheet's export of a ledger lays them out.
std::vector<unsigned char> millionRows() {
    std::string text =
        "TABLE\n0,1\n\"ledger\"\nVECTORS\n0,7\n\"\"\nTUPLES\n0,1000000\n\"\"\n"
        "DATA\n0,0\n\"\"\n";
    uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return state >> 33;
    };
    char number[32];
    for (int r = 0; r < 1000000; ++r) {
        text += "-1,0\nBOT\n";
        for (int c = 0; c < 4; ++c) {
            std::snprintf(number, sizeof number, "0,%llu.%02llu\nV\n",
                          static_cast<unsigned long long>(next() % 1000000),
                          static_cast<unsigned long long>(next() % 100));
            text += number;
        }
        text += "1,0\n\"account " + std::to_string(next() % 100000) + "\"\n";
        text += "1,0\n\"" + std::string(1 + next() % 8, "abcdefgh"[r % 8]) + "\"\n";
        text += "0,0\nNA\n";
    }
    text += "-1,0\nEOD\n";
    return {text.begin(), text.end()};
}

// DIF to CSV, read in pieces: the million-row table on 1 to 15 threads (the wall time's ratio
// to one thread's), and the memory held beside the mapped input on tables of 100 MB and 1 GB.
void pieces() {
    std::string dif = made(dir + "/million_rows.dif", millionRows);
    std::string csv = dir + "/million_rows.csv";
    double in = static_cast<double>(fileSize(dif)) / kMB;
    std::printf("\nDIF to CSV in pieces, %.1f MB, 1,000,000 rows\n\n", in);
    std::printf("| %-12s | %8s | %8s | %8s | %8s | %12s |\n", "threads", "wall ms", "ratio",
                "cpu ms", "peak MB", "beyond input");
    std::printf("|---|---|---|---|---|---|\n");
    double one = 0;
    for (int jobs : {1, 2, 4, 8, 15}) {
        Run r = measure({vornhost, "import", dif, "--csv", "-j", std::to_string(jobs), "-o", csv});
        if (jobs == 1) one = r.ms;
        std::printf("| -j %-9d | %8.1f | %7.2fx | %8.1f | %8.1f | %12.1f |\n", jobs, r.ms,
                    one / r.ms, r.cpuMs, r.peakMB, r.peakMB - in);
        std::fflush(stdout);
    }
    std::remove(csv.c_str());
    for (int mb : {100, 1024}) {
        std::string name = dir + "/mixed_" + std::to_string(mb) + "MB";
        std::string table = made(name + ".dif", [mb] {
            return benchdata::difTable(benchdata::Shape::Mixed, mb * kMB).bytes;
        });
        double size = static_cast<double>(fileSize(table)) / kMB;
        Run r = measure({vornhost, "import", table, "--csv", "-o", name + ".csv"});
        std::printf("| %-12s | %8.1f | %8s | %8.1f | %8.1f | %12.1f |\n",
                    (std::to_string(mb) + " MB").c_str(), r.ms, "", r.cpuMs, r.peakMB,
                    r.peakMB - size);
        std::fflush(stdout);
        std::remove((name + ".csv").c_str());
    }
}

void lotusExport() {
    std::string wk1 = made(dir + "/sheet_8192x256.wk1", [] {
        return benchdata::worksheetFile(benchdata::Shape::Mixed, kLotusRows, kLotusColumns).bytes;
    });
    std::string out = dir + "/sheet_8192x256.dif";
    Run exp = measure({vornhost, "export", wk1, "-o", out});
    Run wc = wcLines({out});  // of the DIF it writes
    row("export .wk1 8192x256", static_cast<double>(fileSize(wk1)) / kMB, exp, wc,
        static_cast<double>(fileSize(out)) / kMB);
    std::remove(out.c_str());
}

// A table of about a million rows (the mixed table of 175 MB: 1,003,000 rows of 12 columns), as a
// sheet stream and as CSV, to DIF on one thread and on eight: every row is written, in blocks of
// 32768 rows exported side by side. The files are made by vornhost itself, unmeasured.
void tallExports() {
    std::string name = dir + "/mixed_175MB";
    std::string dif = made(name + ".dif", [] {
        return benchdata::difTable(benchdata::Shape::Mixed, 175 * kMB).bytes;
    });
    std::string vorn = name + ".vorn", csv = name + ".csv", out = name + ".out.dif";
    for (const auto& [from, to] : {std::pair{dif, vorn}, std::pair{vorn, csv}}) {
        if (fileSize(to) <= 0) runOnce({vornhost, "convert", from, to}, "");
        madeFiles.push_back(to);
    }
    double ratio[2] = {};
    int k = 0;
    for (const std::string& in : {vorn, csv}) {
        std::string kind = in == vorn ? ".vorn" : ".csv";
        Run one = measure({vornhost, "export", in, "-o", out, "-j", "1"});
        Run wc = wcLines({out});  // of the DIF it writes
        double inMB = static_cast<double>(fileSize(in)) / kMB;
        double outMB = static_cast<double>(fileSize(out)) / kMB;
        Run eight = measure({vornhost, "export", in, "-o", out, "-j", "8"});
        row(("export " + kind + " 1M rows, -j 1").c_str(), inMB, one, wc, outMB);
        row(("export " + kind + " 1M rows, -j 8").c_str(), inMB, eight, wc, outMB);
        ratio[k++] = one.ms / eight.ms;
    }
    std::remove(out.c_str());
    std::printf("\nexport 1M rows, -j 1 / -j 8: .vorn %.2fx, .csv %.2fx\n\n", ratio[0], ratio[1]);
}

void batch() {
    std::string in = dir + "/batch", out = dir + "/batch_out";
    mkdir(in.c_str(), 0755);
    mkdir(out.c_str(), 0755);
    std::vector<std::string> files, outputs;
    for (int i = 0; i < kBatchFiles; ++i) {
        outputs.push_back(out + "/part" + std::to_string(i) + ".vorn");
        files.push_back(made(in + "/part" + std::to_string(i) + ".dif", [] {
            return benchdata::difTable(benchdata::Shape::Mixed, kBatchFileMB * kMB).bytes;
        }));
    }
    double mb = 0;
    for (const auto& f : files) mb += static_cast<double>(fileSize(f)) / kMB;
    Run wc = wcLines(files);
    std::vector<std::string> argv = {vornhost, "import"};
    argv.insert(argv.end(), files.begin(), files.end());
    argv.insert(argv.end(), {"-d", out, "-j", "1"});
    Run one = measure(argv);
    argv.back() = "8";
    Run eight = measure(argv);
    double outMB = 0;
    for (const auto& f : outputs) {
        outMB += static_cast<double>(fileSize(f)) / kMB;
        std::remove(f.c_str());
    }
    rmdir(out.c_str());
    row("batch 64 x 4 MB, -j 1", mb, one, wc, outMB);
    row("batch 64 x 4 MB, -j 8", mb, eight, wc, outMB);
    std::printf("\n-j 1 / -j 8: %.2fx\n", one.ms / eight.ms);
}

// Small files, a few and many: a batch of 40,000 should cost no more per file than one of 400.
// Their names are short and relative (the run's directory is the bench's), so that 40,000 of
// them fit the argument list.
void smallBatches() {
    const std::vector<unsigned char>& table =
        benchdata::difTable(benchdata::Shape::Mixed, kSmallFileBytes).bytes;
    mkdir("small", 0755);
    std::vector<std::string> files;
    for (int i = 0; i < kSmallFiles; ++i) {
        files.push_back("small/" + std::to_string(i) + ".dif");
        if (fileSize(files.back()) <= 0) writeFile(files.back(), table);
        madeFiles.push_back(dir + "/" + files.back());
    }
    double perFile[2] = {};
    int k = 0;
    for (size_t count : {size_t{400}, size_t{kSmallFiles}}) {
        std::vector<std::string> some(files.begin(), files.begin() + static_cast<ptrdiff_t>(count));
        std::vector<std::string> argv = {vornhost, "import", "-d", "small_out", "-j", "4"};
        argv.insert(argv.end(), some.begin(), some.end());
        Run wc = wcLines(some);
        Run r = measure(argv);
        double mb = static_cast<double>(count) * static_cast<double>(table.size()) / kMB;
        double outMB = 0;
        for (const std::string& f : some) {
            std::string output = "small_out/" + f.substr(6, f.size() - 10) + ".vorn";
            outMB += static_cast<double>(fileSize(output)) / kMB;
            std::remove(output.c_str());
        }
        rmdir("small_out");
        std::string label = "batch " + (count == 400 ? std::string("400") : "40k") + " x 2 KB -j 4";
        row(label.c_str(), mb, r, wc, outMB);
        perFile[k++] = r.ms / static_cast<double>(count);
    }
    std::printf("\nper file, 40000 / 400 files: %.2fx\n", perFile[1] / perFile[0]);
}

std::string machine() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model = "unknown CPU";
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores";
}

}  // namespace

int main(int argc, char** argv) {
    std::string self = argv[0];
    std::string here = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
    // Absolute: the small batches run in the files' directory.
    char* real = realpath((here + "/vornhost").c_str(), nullptr);
    vornhost = real ? real : here + "/vornhost";
    std::free(real);
    // In memory where the system has a tmpfs for it: the runs should measure vornhost, not the
    // disk's write-back of hundreds of megabytes of output.
    struct stat shm {};
    dir = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm/vorndif_process_bench"
                                                              : here + "/process_bench_files";
    bool keep = false;
    std::string only;  // "pieces" or "blocks": that part alone
    std::vector<int> sizes = {1, 4, 16, 22, 64, 256};
    for (int i = 1; i < argc; i += 2) {
        std::string a = argv[i], v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--keep") {
            keep = true;
            --i;
        } else if (a == "--runs") {
            runs = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--dir") {
            dir = v;
        } else if (a == "--only" && (v == "pieces" || v == "blocks")) {
            only = v;
        } else if (a == "--sizes") {
            sizes.clear();
            std::stringstream list(v);
            for (std::string n; std::getline(list, n, ',');) sizes.push_back(std::atoi(n.c_str()));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--dir DIR] [--sizes 1,4,16] [--only pieces|blocks] "
                         "[--keep]\n",
                         argv[0]);
            return 2;
        }
    }
    mkdir(dir.c_str(), 0755);
    if (char* absolute = realpath(dir.c_str(), nullptr)) {  // the small batches run inside it
        dir = absolute;
        std::free(absolute);
    }
    std::printf("%s; median of %d runs; files in %s\n\n", machine().c_str(), runs, dir.c_str());
    std::printf("| %-25s | %7s | %8s | %7s | %7s | %8s | %7s | %7s | %8s | %8s |\n", "conversion",
                "MB in", "wall ms", "wc -l", "ratio", "cpu ms", "wc -l", "ratio", "peak MB",
                "in+out");
    for (int width : {27, 9, 10, 9, 9, 10, 9, 9, 10, 10})
        std::printf("|%s", std::string(static_cast<size_t>(width), '-').c_str());
    std::printf("|\n");
    if (!only.empty()) sizes.clear();
    for (int mb : sizes) conversions(mb);
    // At the size the figures quote: the conversions scale as the plain imports do.
    if (std::find(sizes.begin(), sizes.end(), 22) != sizes.end()) accentedConversions(22);
    if (only.empty()) lotusExport();
    if (only.empty() || only == "blocks") tallExports();
    if (only.empty() || only == "pieces") pieces();
    if (only.empty()) {
        batch();
        if (chdir(dir.c_str()) != 0) {
            std::fprintf(stderr, "cannot enter %s\n", dir.c_str());
            return 1;
        }
        smallBatches();
    }
    if (!keep) {
        for (const auto& f : madeFiles) std::remove(f.c_str());
        rmdir((dir + "/small").c_str());
        rmdir((dir + "/batch").c_str());
        rmdir(dir.c_str());
    }
    return 0;
}
