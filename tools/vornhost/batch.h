// A batch: many inputs converted into one directory, several at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/vornhost/convert.h"

namespace vornhost {

struct Batch {
    Batch(const Module& m, const std::vector<Conversion>& c, ConvertOptions o,
          const std::vector<std::string>& in)
        : module(m), conversions(c), options(o), inputs(in) {}

    const Module& module;
    std::vector<Conversion> conversions;  // one for each input
    ConvertOptions options;
    std::vector<std::string> inputs, outputs;
    std::vector<bool> refused;  // inputs not converted because of a clash of names

    std::mutex lock;  // guards what follows, and standard error
    size_t done = 0, failed = 0;
    uint64_t bytesIn = 0, bytesOut = 0;
    bool progress = false;
    std::chrono::steady_clock::time_point lastDrawn{};

    // Counts a finished input and prints its messages (and the progress line) under the lock.
    void finished(size_t i, const Outcome& o);

  private:
    // One line, redrawn in place, at most ten times a second.
    void drawProgress(const std::string& file, bool force);
};

// Names the output of each input in OUTDIR `dir`; converts a file named twice once, and
// refuses (and reports) other inputs whose outputs would clash.
void planBatch(const std::string& dir, Batch& b);

// Creates the output directory if missing; reports and returns false when it cannot.
bool makeDirectory(const std::string& dir);

// Converts every input not refused, `jobs` at a time; returns the exit status.
int runBatch(Batch& b, unsigned jobs);

}  // namespace vornhost
