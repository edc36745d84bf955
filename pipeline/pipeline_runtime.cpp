#include "pipeline_runtime.h"
#include "temporary_pool.h"

#include <HalideRuntime.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <sys/mman.h>

// Halide 14's runtime words these two reports with "nullptr"; the log reads "NULL", as the rest
// of the system expects. The runtime's definitions are weak, so these take their place; the codes
// are unchanged.
extern "C" int halide_error_buffer_argument_is_null(void *user_context, const char *buffer_name) {
    std::string text = std::string("Buffer argument ") + (buffer_name ? buffer_name : "") + " is NULL";
    halide_error(user_context, text.c_str());
    return halide_error_code_buffer_argument_is_null;
}

extern "C" int halide_error_out_of_memory(void *user_context) {
    halide_error(user_context, "Out of memory (halide_malloc returned NULL)");
    return halide_error_code_out_of_memory;
}

// The pipeline's temporaries: a call allocates the same large tile buffers once per Bayer
// channel, each freed as soon as its last reader is done. Handing fresh memory to every channel
// costs a page fault per page touched, which outweighs the computation, so a freed block of 1 MiB
// or more is kept and given to the next request it fits (at most twice the size asked for).
// When the last temporary is freed, at the end of every call, the kept blocks go back to the
// system: nothing is held between calls. These replace the runtime's weak defaults, so
// halide_set_custom_malloc still works.
namespace {

using pipeline::kBlockAlign;
using pipeline::kKeepFrom;
constexpr std::size_t kHeader = pipeline::kBlockHeader;
constexpr std::size_t kHugePage = std::size_t(2) << 20;

struct TemporaryPool {
    std::mutex mutex;
    std::multimap<std::size_t, void *> idle;  // total size -> block
    std::size_t idleBytes = 0;
    long live = 0;
};

TemporaryPool &temporaryPool() {
    static TemporaryPool *pool = new TemporaryPool;  // never destroyed: frees may come late at exit
    return *pool;
}

void *toData(void *block) {
    return static_cast<char *>(block) + kHeader;
}

void *freshBlock(std::size_t total) {
    void *block = nullptr;
    if (total < kKeepFrom) {
        if (posix_memalign(&block, kBlockAlign, total) != 0) {
            return nullptr;
        }
    } else {
        // Large blocks on huge-page boundaries, marked for huge pages where the system offers
        // them: a first touch then maps 2 MiB at once instead of 4 KiB.
        if (posix_memalign(&block, kHugePage, total) != 0) {
            return nullptr;
        }
#ifdef MADV_HUGEPAGE
        madvise(block, (total + kHugePage - 1) / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
    }
    *static_cast<std::size_t *>(block) = total;
    return block;
}

std::vector<void *> takeAllIdle(TemporaryPool &pool) {
    std::vector<void *> blocks;
    for (const auto &entry : pool.idle) {
        blocks.push_back(entry.second);
    }
    pool.idle.clear();
    pool.idleBytes = 0;
    return blocks;
}

void releaseBlocks(const std::vector<void *> &blocks) {
    for (void *block : blocks) {
        std::free(block);
    }
}

}  // namespace

extern "C" void *halide_default_malloc(void * /*user_context*/, size_t size) {
    if (size > SIZE_MAX - kHeader) {
        return nullptr;
    }
    const std::size_t total = size + kHeader;
    TemporaryPool &pool = temporaryPool();
    if (total >= kKeepFrom) {
        std::lock_guard<std::mutex> lock(pool.mutex);
        auto it = pipeline::keptBlockFor(pool.idle, total);
        if (it != pool.idle.end()) {
            void *block = it->second;
            pool.idleBytes -= it->first;
            pool.idle.erase(it);
            pool.live++;
            return toData(block);
        }
    }
    void *block = freshBlock(total);
    if (!block) {
        // Memory is short: give the kept blocks back before failing.
        std::vector<void *> kept;
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            kept = takeAllIdle(pool);
        }
        releaseBlocks(kept);
        block = freshBlock(total);
        if (!block) {
            return nullptr;
        }
    }
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.live++;
    return toData(block);
}

extern "C" void halide_default_free(void * /*user_context*/, void *ptr) {
    if (!ptr) {
        return;
    }
    void *block = static_cast<char *>(ptr) - kHeader;
    const std::size_t total = *static_cast<std::size_t *>(block);
    std::vector<void *> release;
    {
        TemporaryPool &pool = temporaryPool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.live--;
        if (total >= kKeepFrom) {
            pool.idle.emplace(total, block);
            pool.idleBytes += total;
        } else {
            release.push_back(block);
        }
        if (pool.live == 0) {
            std::vector<void *> kept = takeAllIdle(pool);
            release.insert(release.end(), kept.begin(), kept.end());
        }
    }
    releaseBlocks(release);
}

namespace pipeline {

std::size_t keptTemporaryBytes() {
    TemporaryPool &pool = temporaryPool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    return pool.idleBytes;
}

namespace {

std::mutex &errorMutex() {
    static std::mutex m;
    return m;
}

std::string &errorText() {
    static std::string text;
    return text;
}

extern "C" void quorvelHalideError(void * /*user_context*/, const char *msg) {
    std::string text = msg ? msg : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    std::lock_guard<std::mutex> lock(errorMutex());
    errorText() = text;
}

}  // namespace

void installErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { halide_set_error_handler(&quorvelHalideError); });
}

std::string lastError() {
    std::lock_guard<std::mutex> lock(errorMutex());
    return errorText();
}

void clearLastError() {
    std::lock_guard<std::mutex> lock(errorMutex());
    errorText().clear();
}

}  // namespace pipeline
