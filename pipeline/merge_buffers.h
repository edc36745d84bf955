#pragma once

// The heap temporaries that one merge_freq call asks for, worked out from the frame size and count
// alone: their sizes, the order in which the plan allocates and frees them, the largest of them
// and the memory they hold at most. The job engine weighs a job with these before it decodes a
// single pixel; the pipeline tests hold them against the allocations of real calls.
//
// The shapes are those of the engine's call: frames of W x H samples (W >= 32, H >= 2) with the
// reference in plane 0, and an output of the same W x H at the origin.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pipeline {

// The pipeline refuses any buffer of more bytes than this (error -5), and any buffer argument of
// more samples.
constexpr int64_t kMaxBufferBytes = 2147483647;

struct TemporaryEvent {
    bool allocate;         // false: the temporary of this name is freed
    std::string name;      // as the size check's error text names it
    int64_t bytes;         // element size x product of its extents, what the size check tests
    int64_t requestBytes;  // what the call asks of halide_malloc: bytes and the compiler's padding
};

// Every heap allocation and free of one call, in the order of the plan (tables held by the call
// itself are not on the heap and not listed).
std::vector<TemporaryEvent> mergeTemporaries(int64_t width, int64_t height, int64_t frames);

// The largest temporary; its bytes are 0 for shapes the call refuses before allocating.
TemporaryEvent largestTemporary(int64_t width, int64_t height, int64_t frames);

// Whether a call on W x H x N frames passes the pipeline's size checks: every buffer argument and
// every temporary within kMaxBufferBytes. Otherwise false, with the buffer and its size in `why`
// in the words of the runtime's error text.
bool mergeFitsPipeline(int64_t width, int64_t height, int64_t frames, std::string *why = nullptr);

// The most memory the call's temporaries hold at once, counting the freed blocks that the runtime
// keeps for reuse until the call ends (pipeline_runtime.cpp).
int64_t temporaryPeakBytes(int64_t width, int64_t height, int64_t frames);

}  // namespace pipeline
