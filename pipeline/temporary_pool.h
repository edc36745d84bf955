#pragma once

// The rule by which the runtime keeps freed temporaries for reuse within one call
// (pipeline_runtime.cpp); merge_buffers.cpp follows the same rule to foresee the memory a call
// holds.

#include <cstddef>

namespace pipeline {

constexpr std::size_t kBlockAlign = 128;
constexpr std::size_t kBlockHeader = 128;  // holds the block's size and keeps the data aligned
// Freed blocks of this size or more are kept until the call's last temporary is freed.
constexpr std::size_t kKeepFrom = std::size_t(1) << 20;

// The kept block that serves a request of `total` bytes (header included): the smallest that holds
// it, and only when it is at most twice that size. `idle` maps total sizes to blocks (a multimap).
template <class Idle>
typename Idle::iterator keptBlockFor(Idle &idle, std::size_t total) {
    auto it = idle.lower_bound(total);
    return it != idle.end() && it->first / 2 <= total ? it : idle.end();
}

}  // namespace pipeline
