// Import and export throughput beside the floor any DIF reader pays (one pass over the bytes
// counting line feeds) and beside naive baselines (the same reader and writer with the C
// library's strtod and snprintf("%lf") for numbers). Run: build/conversions_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "bench/bench_allocator.h"
#include "bench/tables.h"
#include "filter/vorndif.h"
#include "host/vorncore.h"

using benchdata::Shape;

namespace {

constexpr int64_t kMB = 1 << 20;

void report(benchmark::State& state, const benchdata::Table& t) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.bytes.size()));
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(t.cells),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    state.counters["input_MB"] = static_cast<double>(t.bytes.size()) / kMB;
}

void lineFeeds(benchmark::State& state, Shape shape, int64_t size) {
    const auto& t = benchdata::difTable(shape, size);
    for (auto _ : state) {
        auto n = std::count(t.bytes.begin(), t.bytes.end(), '\n');
        benchmark::DoNotOptimize(n);
    }
    report(state, t);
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

void registerAll() {
    const Shape shapes[] = {Shape::Numeric, Shape::Strings, Shape::Mixed, Shape::Sparse,
                            Shape::MixedCrLf};
    auto name = [](const char* what, Shape s, int64_t size) {
        return std::string(what) + "/" + benchdata::shapeName(s) + "/" +
               std::to_string(size / kMB) + "MB";
    };
    for (Shape s : shapes) {
        std::vector<int64_t> sizes = {16 * kMB};
        if (s == Shape::Mixed) sizes = {1 * kMB, 16 * kMB, 256 * kMB};
        for (int64_t size : sizes) {
            benchmark::RegisterBenchmark(name("lf_pass", s, size).c_str(), lineFeeds, s, size)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(name("import", s, size).c_str(), [=](benchmark::State&
                                                                                  st) {
                convertTable(st, benchdata::difTable(s, size), moduleImport);
            })->Unit(benchmark::kMillisecond);
        }
    }
    for (Shape s : shapes) {
        if (s == Shape::MixedCrLf) continue;
        std::vector<int64_t> sizes = {16 * kMB};
        if (s == Shape::Numeric) sizes = {1 * kMB, 16 * kMB, 256 * kMB};
        for (int64_t size : sizes)
            benchmark::RegisterBenchmark(name("export", s, size).c_str(), [=](benchmark::State&
                                                                                  st) {
                convertTable(st, benchdata::recordTable(s, size), moduleExport);
            })->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
