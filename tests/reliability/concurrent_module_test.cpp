// A host converts files on several threads at once through the one filter object: both
// conversions, interleaved, must give every thread the bytes a lone call gives, and leave no
// block behind. Built with VORNDIF_TSAN, the thread sanitizer also reports any shared state the
// conversions touch without synchronisation.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_binding.h"
#include "tests/support/record_stream.h"
#include "tests/support/test_allocator.h"
#include "vorndif/vorncore.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Job {
    bool import;
    Bytes input;
    Bytes expected;  // what a lone call returns
};

Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes convert(bool import, Bytes input) {
    hostview::Filter* f = hostview::filter();
    int length = 0, n = static_cast<int>(input.size());
    void* out = import ? f->importFile(input.data(), n, length, nullptr, nullptr)
                       : f->exportFile(input.data(), n, length, nullptr, nullptr);
    if (!out) return {};
    auto* bytes = static_cast<unsigned char*>(out);
    Bytes result(bytes, bytes + length);
    MFree(out);
    return result;
}

std::vector<Job> jobs() {
    std::vector<Job> jobs;
    jobs.push_back({true, fileBytes(std::string(VORNDIF_SOURCE_DIR) + "/examples/sales.dif"), {}});
    std::string table = "TABLE\n0,1\n\"\"\nDATA\n0,0\n\"\"\n";
    for (int row = 0; row < 300; ++row)
        table += "-1,0\nBOT\n0," + std::to_string(row) + ".5\nV\n1,0\n\"r" + std::to_string(row) +
                 "\"\n";
    jobs.push_back({true, Bytes(table.begin(), table.end()), {}});
    records::Stream ordered, reversed;
    for (int i = 0; i < 300; ++i) {
        ordered.number(0, i, i * 0.25).label(1, i, "label " + std::to_string(i));
        reversed.number(2, 299 - i, -i).label(0, 299 - i, "back");
    }
    jobs.push_back({false, ordered.end().bytes, {}});
    jobs.push_back({false, reversed.end().bytes, {}});  // takes the out-of-order path
    for (Job& job : jobs) job.expected = convert(job.import, job.input);
    return jobs;
}

TEST(Concurrency, BothConversionsOnManyThreadsGiveWhatALoneCallGives) {
    ASSERT_NE(hostview::filter(), nullptr);
    const std::vector<Job> all = jobs();
    for (const Job& job : all) ASSERT_FALSE(job.expected.empty());
    testalloc::reset();
    int before = testalloc::liveBlocks();

    constexpr int kThreads = 8, kRounds = 20;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&all, &mismatches, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Each thread starts at another job, so different conversions overlap.
                const Job& job = all[static_cast<size_t>(t + round) % all.size()];
                if (convert(job.import, job.input) != job.expected) ++mismatches[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    EXPECT_EQ(testalloc::liveBlocks(), before);
}

}  // namespace
