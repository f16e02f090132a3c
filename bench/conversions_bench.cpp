// Import and export throughput beside the floor any DIF reader pays (one pass over the bytes
// counting line feeds) and beside naive baselines (the same reader and writer with the C
// library's strtod and snprintf("%lf") for numbers); the number reading alone on numbers past
// its shortcuts; and vornhost's work around the module: the CSV of the imported stream, the
// import report's walk over it, the reading of that CSV back into a record stream, and the
// recoding of text between character sets. Run (docs/benchmarks.md):
// cmake --preset bench && cmake --build --preset bench -j && build-bench/conversions_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_allocator.h"
#include "bench/tables.h"
#include "buffer/grow_buffer.h"
#include "export/dif_export.h"
#include "import/dif_import.h"
#include "import/number_parse.h"
#include "import/simd.h"
#include "tools/vornhost/charset.h"
#include "tools/vornhost/csv_reader.h"
#include "tools/vornhost/csv_writer.h"
#include "tools/vornhost/import_report.h"
#include "vorndif/vorncore.h"
#include "vorndif/vorndif.h"

using benchdata::Shape;

namespace {

constexpr int64_t kMB = 1 << 20;

using Conversion = void* (*)(unsigned char* input, int inputLength, int& outputLength);

void report(benchmark::State& state, const benchdata::Table& t) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.bytes.size()));
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(t.cells),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    state.counters["input_MB"] = static_cast<double>(t.bytes.size()) / kMB;
}

// The floor any DIF reader pays: one pass over the bytes, counting line feeds.
void lineFeeds(benchmark::State& state, const benchdata::Table& table) {
    for (auto _ : state) {
        auto n = std::count(table.bytes.begin(), table.bytes.end(), '\n');
        benchmark::DoNotOptimize(n);
    }
    report(state, table);
}

// The floor for handing the result over: as many bytes as the conversion's result, written
// into a host block that grows as the conversion's block grows (first size, then doubling), and
// released. On a fresh block most of this is the kernel mapping its pages.
void outputPass(benchmark::State& state, const benchdata::Table& table, int first,
                Conversion convert) {
    int outputLength = 0;
    MFree(convert(const_cast<unsigned char*>(table.bytes.data()),
                  static_cast<int>(table.bytes.size()), outputLength));
    static const unsigned char zeros[4096] = {};
    for (auto _ : state) {
        vorn::GrowBuffer out{static_cast<unsigned char*>(MMalloc(first)), 0, first};
        for (int left = outputLength; left > 0 && out.block; left -= 4096) {
            int n = std::min(left, 4096);
            if (unsigned char* p = vorn::append(out, n)) std::memcpy(p, zeros, n);
        }
        benchmark::DoNotOptimize(out.block);
        MFree(out.block);
    }
    report(state, table);
    state.counters["output_MB"] = static_cast<double>(outputLength) / kMB;
}

// One conversion of `table` per iteration, the result released as a host would release it.
template <typename Convert>
void convertTable(benchmark::State& state, const benchdata::Table& table, Convert run) {
    auto* input = const_cast<unsigned char*>(table.bytes.data());
    int length = 0;
    benchalloc::resetPeak();
    for (auto _ : state) {
        void* result = run(input, static_cast<int>(table.bytes.size()), length);
        benchmark::DoNotOptimize(result);
        MFree(result);
    }
    report(state, table);
    state.counters["peak_MB"] = static_cast<double>(benchalloc::peakBytes()) / kMB;
    state.counters["output_MB"] = static_cast<double>(length) / kMB;
}

void* moduleImport(unsigned char* in, int n, int& length) {
    return getVornFileFilter(0)->importFile(in, n, length, nullptr, nullptr);
}

void* moduleExport(unsigned char* in, int n, int& length) {
    return getVornFileFilter(0)->exportFile(in, n, length, nullptr, nullptr);
}

// The naive baselines: the same reader and writer, numbers through the C library. (The bench
// tables end in an EOD line, so strtod never runs off the end of the text here.)
// It passes over white space first, so its end is given only when there was none (as for the
// module's conversion, the reader then takes its layout shortcut).
double strtodConversion(const unsigned char* text, const unsigned char*,
                        const unsigned char*& plainEnd) {
    char* numberEnd = nullptr;
    double value = std::strtod(reinterpret_cast<const char*>(text), &numberEnd);
    plainEnd = std::isspace(*text) ? nullptr : reinterpret_cast<const unsigned char*>(numberEnd);
    return value;
}

char* snprintfNumberText(char* out, double value) {
    if (!std::isfinite(value)) return nullptr;  // written as DIF's error value
    return out + std::snprintf(out, vorn::kNumberTextRoom, "%lf", value);
}

// Reference line, not a conversion a host sees: the module's import with its output block
// already faulted in (see benchalloc::setPrefaulted), to show what page faults cost the import.
void* prefaultedImport(unsigned char* in, int n, int& length) {
    benchalloc::setPrefaulted(true);
    void* result = moduleImport(in, n, length);
    benchalloc::setPrefaulted(false);
    return result;
}

void* strtodImport(unsigned char* in, int n, int& length) {
    return vorn::importDifWith<strtodConversion>(in, n, length);
}

void* snprintfExport(unsigned char* in, int n, int& length) {
    return vorn::exportRecordsWith<snprintfNumberText>(in, n, length);
}

// The sheet stream the module imports from the table, released at the end of its scope.
struct ImportedStream {
    explicit ImportedStream(const benchdata::Table& table) {
        int length = 0;
        block = moduleImport(const_cast<unsigned char*>(table.bytes.data()),
                             static_cast<int>(table.bytes.size()), length);
        bytes = {static_cast<const unsigned char*>(block), static_cast<size_t>(length)};
    }
    ~ImportedStream() { MFree(block); }
    ImportedStream(const ImportedStream&) = delete;
    ImportedStream& operator=(const ImportedStream&) = delete;
    void* block;
    std::span<const unsigned char> bytes;
};

// The number reading alone, on texts that miss the plain decimals' shortcut: 4096 numbers of
// `digits` significant digits with exponents from -exponentSpan to +exponentSpan (17 digits
// are what writers of the shortest text that reads back give).
void numberReading(benchmark::State& state, int digits, int exponentSpan) {
    std::mt19937_64 random(static_cast<uint64_t>(digits * 1000 + exponentSpan));
    std::vector<std::string> texts;
    for (int i = 0; i < 4096; ++i) {
        std::string t(1, static_cast<char>('1' + random() % 9));
        t += '.';
        for (int d = 1; d < digits; ++d) t += static_cast<char>('0' + random() % 10);
        const int span = 2 * exponentSpan + 1;
        texts.push_back(t + "e" + std::to_string(static_cast<int>(random() % span) - exponentSpan));
    }
    for (auto _ : state)
        for (const std::string& t : texts) {
            const auto* text = reinterpret_cast<const unsigned char*>(t.data());
            benchmark::DoNotOptimize(vorn::parseNumberText(text, text + t.size()));
        }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}

// vornhost's CSV of the sheet stream the module imports from the table: the stream measured and
// the text made in its pieces, which go nowhere (a file's writes are the kernel's, not this).
void csvOfStream(benchmark::State& state, const benchdata::Table& table) {
    ImportedStream stream(table);
    const std::span<const unsigned char> bytes = stream.bytes;
    size_t written = 0;
    const vornhost::PieceWriter sink = [&written](const void*, size_t size) {
        written += size;
        return true;
    };
    for (auto _ : state) {
        vornhost::CsvTable csv;
        std::string error;
        written = 0;
        if (!csv.measure(bytes, vornhost::StreamText::Utf8, {}, error) || !csv.write(sink, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(written);
    }
    report(state, table);
    state.counters["output_MB"] = static_cast<double>(written) / kMB;
}

// vornhost's report on the sheet stream the module imports from the table, without --verbose:
// the walk over every cell record that finds how far the cells reach, the longest string and
// any line break.
void importReportOfStream(benchmark::State& state, const benchdata::Table& table) {
    ImportedStream stream(table);
    const std::string_view text(reinterpret_cast<const char*>(table.bytes.data()),
                                table.bytes.size());
    vornhost::InputFacts facts;
    facts.textLength = text.size();
    size_t lines = 0;
    for (auto _ : state) {
        lines = vornhost::importReport(facts, text.size(), text, stream.bytes, false).size();
        benchmark::DoNotOptimize(lines);
    }
    report(state, table);
}

// vornhost's reading of the CSV above (what `export --csv` reads), the separator and decimal
// mark guessed as without options, into the record stream it hands the module: as many rows
// of it as a record stream holds.
void csvToRecords(benchmark::State& state, const benchdata::Table& table) {
    std::string text;
    vornhost::CsvTable csv;
    std::string error;
    if (ImportedStream stream(table);
        !csv.measure(stream.bytes, vornhost::StreamText::Utf8, {}, error) ||
        !csv.write(
            [&text](const void* data, size_t size) {
                text.append(static_cast<const char*>(data), size);
                return true;
            },
            error))
        state.SkipWithError(error.c_str());
    // The rows a record stream holds; the tables are longer and narrow.
    size_t end = 0;
    for (uint32_t row = 0; row <= vornhost::kMaxRecordIndex && end != std::string::npos; ++row)
        end = text.find('\n', end + 1);
    if (end != std::string::npos) text.resize(end + 1);
    std::span<const unsigned char> csvBytes(reinterpret_cast<const unsigned char*>(text.data()),
                                            text.size());
    size_t records = 0;
    long cells = 0;
    for (auto _ : state) {
        vornhost::Losses losses(false);
        vornhost::RecordStreamWriter writer(losses);
        std::vector<std::string> notes;
        if (!vornhost::csvToRecords(csvBytes, {}, writer, notes, error))
            state.SkipWithError(error.c_str());
        cells = writer.carried().numbers + writer.carried().labels;
        records = writer.finish().size();
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(cells),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    state.counters["input_MB"] = static_cast<double>(text.size()) / kMB;
}

// Recoding a megabyte of text whose characters the output set has, and of text whose
// characters it lacks (each becomes '?'): the two should cost about the same per byte.
// UTF-16LE of "caf\u00e9 " (cp850 has every character), of CJK (cp850 has none), and bytes
// that are not UTF-16 at all (lone surrogates and characters from every plane); UTF-8 of
// "caf\u00e9 " into cp932, which lacks the accented letter.
void recodeText(benchmark::State& state, const char* from, const char* to,
                const std::string& text) {
    vornhost::Recoder recoder(from, to);
    std::string out;
    uint64_t replaced = 0;
    for (auto _ : state) {
        out.clear();
        replaced = recoder.recode(text, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.counters["replaced"] = static_cast<double>(replaced);
}

std::string repeated(std::string_view piece, size_t size) {
    std::string text;
    while (text.size() < size) text += piece;
    return text;
}

void addRecodings() {
    const size_t size = kMB;
    std::string noise;
    uint32_t state = 12345;  // a fixed xorshift: the same bytes on every run
    while (noise.size() < size) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        noise += static_cast<char>(state);
    }
    struct Recoding {
        const char *name, *from, *to;
        std::string text;
    } recodings[] = {
        {"recode/utf16_had_to_cp850/1MB", "UTF-16LE", "CP850",
         repeated(std::string("c\0a\0f\0\xE9\0 \0", 10), size)},
        {"recode/utf16_lacked_to_cp850/1MB", "UTF-16LE", "CP850",
         repeated("\xE5\x65\x2C\x67", size)},
        {"recode/not_utf16_to_cp850/1MB", "UTF-16LE", "CP850", noise},
        {"recode/utf8_had_to_cp932/1MB", "UTF-8", "CP932", repeated("caf\xE6\x97\xA5 ", size)},
        {"recode/utf8_lacked_to_cp932/1MB", "UTF-8", "CP932", repeated("caf\xC3\xA9 ", size)},
    };
    for (const Recoding& r : recodings)
        benchmark::RegisterBenchmark(r.name, [r](benchmark::State& state) {
            recodeText(state, r.from, r.to, r.text);
        })->Unit(benchmark::kMillisecond);
}

// Every line of a table: the floor (`run` null), a conversion, or with `outputOf` the output
// pass of that conversion.
void add(const char* what, bool dif, Shape shape, int64_t size, Conversion run,
         Conversion outputOf = nullptr) {
    std::string name = std::string(what) + "/" + benchdata::shapeName(shape) + "/" +
                       std::to_string(size / kMB) + "MB";
    auto body = [=](benchmark::State& state) {
        const benchdata::Table& table =
            dif ? benchdata::difTable(shape, size) : benchdata::recordTable(shape, size);
        if (outputOf)
            outputPass(state, table, dif ? vorn::kFirstStreamCapacity : vorn::kFirstTextCapacity,
                       outputOf);
        else if (run)
            convertTable(state, table, run);
        else
            lineFeeds(state, table);
    };
    benchmark::RegisterBenchmark(name.c_str(), body)->Unit(benchmark::kMillisecond);
}

void registerAll() {
    for (auto [name, digits, span] : {std::tuple{"parse_number/17_digits_e5", 17, 5},
                                      std::tuple{"parse_number/17_digits_e300", 17, 300},
                                      std::tuple{"parse_number/40_digits_e30", 40, 30}})
        benchmark::RegisterBenchmark(
            name, [digits, span](benchmark::State& state) { numberReading(state, digits, span); });
    for (Shape s :
         {Shape::Numeric, Shape::Strings, Shape::Mixed, Shape::Sparse, Shape::MixedCrLf}) {
        std::vector<int64_t> sizes = {16 * kMB};
        // 22 MB: the table the Python and JavaScript packages' benchmarks read.
        if (s == Shape::Mixed) sizes = {1 * kMB, 16 * kMB, 22 * kMB, 256 * kMB};
        for (int64_t size : sizes) {
            add("lf_pass", true, s, size, nullptr);
            add("import_output_pass", true, s, size, nullptr, moduleImport);
            add("import", true, s, size, moduleImport);
            add("import_strtod", true, s, size, strtodImport);
            add("import_prefaulted", true, s, size, prefaultedImport);
        }
        if (s != Shape::Numeric && s != Shape::Strings && s != Shape::Mixed) continue;
        std::string name = std::string("csv_of_stream/") + benchdata::shapeName(s) + "/16MB";
        benchmark::RegisterBenchmark(name.c_str(), [s](benchmark::State& state) {
            csvOfStream(state, benchdata::difTable(s, 16 * kMB));
        })->Unit(benchmark::kMillisecond);
        name = std::string("import_report/") + benchdata::shapeName(s) + "/16MB";
        benchmark::RegisterBenchmark(name.c_str(), [s](benchmark::State& state) {
            importReportOfStream(state, benchdata::difTable(s, 16 * kMB));
        })->Unit(benchmark::kMillisecond);
        name = std::string("csv_to_records/") + benchdata::shapeName(s) + "/16MB";
        benchmark::RegisterBenchmark(name.c_str(), [s](benchmark::State& state) {
            csvToRecords(state, benchdata::difTable(s, 16 * kMB));
        })->Unit(benchmark::kMillisecond);
    }
    for (Shape s :
         {Shape::Numeric, Shape::Strings, Shape::Mixed, Shape::Sparse, Shape::MixedShuffled}) {
        std::vector<int64_t> sizes = {16 * kMB};
        if (s == Shape::Numeric) sizes = {1 * kMB, 16 * kMB, 256 * kMB};
        for (int64_t size : sizes) {
            add("export_output_pass", false, s, size, nullptr, moduleExport);
            add("export", false, s, size, moduleExport);
            add("export_snprintf", false, s, size, snprintfExport);
        }
    }
    addRecodings();
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    // Which byte scans this build runs (VORNDIF_SCALAR builds hold the plain C++ ones).
    benchmark::AddCustomContext("byte_scans", vorn::kByteScanPath);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
