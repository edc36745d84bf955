#pragma once
// Work on large pixel buffers spread over the processors: [0, count) is cut into contiguous
// blocks, one per processor, and body(begin, end) runs once per block, the calling thread taking
// the first. Fresh memory is then also faulted in by several threads at once. Blocks never share
// an item, so bodies that write only their own items need no lock. An exception thrown by a body
// reaches the caller once every block has finished.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace dng {

// `grain`: the fewest items worth a thread of their own.
template <class Body>
void parallelFor(size_t count, size_t grain, const Body& body) {
    const size_t processors = std::max(1u, std::thread::hardware_concurrency());
    const size_t blocks = std::max<size_t>(1, std::min(processors, count / std::max<size_t>(grain, 1)));
    if (blocks == 1) {
        if (count > 0) body(size_t(0), count);
        return;
    }
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto run = [&](size_t block) {
        try {
            body(count * block / blocks, count * (block + 1) / blocks);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    size_t next = 1;
    try {
        threads.reserve(blocks - 1);
        for (; next < blocks; ++next) threads.emplace_back(run, next);
    } catch (const std::exception&) {
        // No further threads to be had: the calling thread does the blocks that none took.
    }
    run(0);
    for (; next < blocks; ++next) run(next);
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace dng
