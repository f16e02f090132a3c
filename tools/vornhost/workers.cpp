#include "tools/vornhost/workers.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vornhost {

size_t runOnThreads(size_t tasks, unsigned threads, const std::function<void(size_t)>& work,
                    const std::function<void(size_t, const std::system_error&)>& refused) {
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::exception_ptr failure;
    auto worker = [&] {
        for (size_t i; (i = next++) < tasks;) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard<std::mutex> g(lock);
                if (!failure) failure = std::current_exception();
                next = tasks;
            }
        }
    };
    size_t wanted = std::clamp<size_t>(threads, 1, std::max<size_t>(tasks, 1));
    std::vector<std::thread> helpers;
    helpers.reserve(wanted - 1);
    for (size_t k = 1; k < wanted; ++k) {
        try {
            helpers.emplace_back(worker);
        } catch (const std::system_error& e) {
            if (refused) refused(helpers.size() + 1, e);
            break;
        }
    }
    worker();
    for (std::thread& t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
    return helpers.size() + 1;
}

}  // namespace vornhost
