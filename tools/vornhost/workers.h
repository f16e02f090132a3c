// Work shared out among threads: the files of a batch, the blocks of one file's export.
#pragma once

#include <cstddef>
#include <functional>
#include <system_error>

namespace vornhost {

// Runs `work(i)` for every i below `tasks`, each once, on up to `threads` threads, this one
// among them. Threads the system refuses (a process limit, too little address space for their
// stacks) are done without; `refused`, if given, hears of the first refusal, with the number
// of threads running then. The first exception a task throws is thrown here once every thread
// has stopped, and no task is begun after it. Returns how many threads ran.
size_t runOnThreads(
    size_t tasks, unsigned threads, const std::function<void(size_t)>& work,
    const std::function<void(size_t running, const std::system_error&)>& refused = {});

}  // namespace vornhost
