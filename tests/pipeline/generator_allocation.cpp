// The pipeline's temporaries: freed blocks are reused within a call and all go back to the
// system when the last one is freed; their sizes, order and peak as worked out ahead of a call
// (merge_buffers.h) against what real calls ask for.

#include "generator_support.h"
#include "merge_buffers.h"
#include "temporary_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace pipeline_test;

namespace {

constexpr size_t kMiB = size_t(1) << 20;

bool aligned128(void *p) {
    return reinterpret_cast<std::uintptr_t>(p) % 128 == 0;
}

TEST(MergeTemporaries, FreedLargeBlocksAreReusedUntilTheLastIsFreed) {
    ASSERT_EQ(pipeline::keptTemporaryBytes(), 0u);
    void *first = halide_malloc(nullptr, 4 * kMiB);
    void *second = halide_malloc(nullptr, 4 * kMiB);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(aligned128(first));
    EXPECT_TRUE(aligned128(second));

    halide_free(nullptr, first);  // `second` is still in use: the block is kept
    EXPECT_GE(pipeline::keptTemporaryBytes(), 4 * kMiB);

    void *tooSmall = halide_malloc(nullptr, kMiB);  // under half the kept block: a fresh one
    EXPECT_NE(tooSmall, first);
    void *reused = halide_malloc(nullptr, 3 * kMiB);
    EXPECT_EQ(reused, first);
    EXPECT_EQ(pipeline::keptTemporaryBytes(), 0u);

    void *small = halide_malloc(nullptr, 1000);  // small blocks are never kept
    halide_free(nullptr, small);
    EXPECT_EQ(pipeline::keptTemporaryBytes(), 0u);

    halide_free(nullptr, reused);
    halide_free(nullptr, tooSmall);
    EXPECT_GT(pipeline::keptTemporaryBytes(), 0u);
    halide_free(nullptr, second);  // the last one: everything goes back
    EXPECT_EQ(pipeline::keptTemporaryBytes(), 0u);
}

TEST(MergeTemporaries, NothingIsKeptAfterACall) {
    pipeline::installErrorHandler();
    auto in = randomFrames(700, 500, 4, 8);
    Halide::Runtime::Buffer<uint16_t> out(700, 500);
    ASSERT_EQ(runMerge(in, out), 0);
    EXPECT_EQ(pipeline::keptTemporaryBytes(), 0u);
    // A call that fails once channel buffers exist gives everything back as well.
    Halide::Runtime::Buffer<uint16_t> tooLarge(4096, 4096);
    Halide::Runtime::Buffer<uint16_t> few(64, 64, 32);
    few.fill(100);
    EXPECT_EQ(runMerge(few, tooLarge), halide_error_code_buffer_allocation_too_large);
    EXPECT_EQ(pipeline::keptTemporaryBytes(), 0u);
}

}  // namespace

namespace {

// Every request and free of one call, through the runtime's own allocator, with the memory the
// runtime holds (live blocks and kept ones) after each.
struct AllocationRecorder {
    static AllocationRecorder *current;
    halide_malloc_t previousMalloc;
    halide_free_t previousFree;
    std::vector<std::string> events;  // "+<bytes asked>" or "-<bytes asked>"
    std::map<void *, size_t> live;    // data -> bytes asked
    int64_t held = 0, peak = 0;
    size_t refuseFrom = SIZE_MAX;     // requests of this size or more get no memory

    AllocationRecorder() {
        current = this;
        previousMalloc = halide_set_custom_malloc(&AllocationRecorder::allocate);
        previousFree = halide_set_custom_free(&AllocationRecorder::release);
    }
    ~AllocationRecorder() {
        halide_set_custom_malloc(previousMalloc);
        halide_set_custom_free(previousFree);
        current = nullptr;
    }
    // The block behind a temporary: its total size sits in the header before the data.
    static int64_t blockSize(void *data) {
        return int64_t(*reinterpret_cast<size_t *>(static_cast<char *>(data) - pipeline::kBlockHeader));
    }
    void note() {
        held = int64_t(pipeline::keptTemporaryBytes());
        for (const auto &l : live) held += blockSize(l.first);
        peak = std::max(peak, held);
    }
    static void *allocate(void *context, size_t size) {
        AllocationRecorder &r = *current;
        r.events.push_back("+" + std::to_string(size));
        if (size >= r.refuseFrom) return nullptr;
        void *p = r.previousMalloc(context, size);
        if (p) r.live[p] = size;
        r.note();
        return p;
    }
    static void release(void *context, void *p) {
        AllocationRecorder &r = *current;
        r.events.push_back("-" + std::to_string(r.live[p]));
        r.live.erase(p);
        r.previousFree(context, p);
        r.note();
    }
};
AllocationRecorder *AllocationRecorder::current = nullptr;

std::vector<std::string> modelEvents(int w, int h, int n) {
    std::vector<std::string> events;
    for (const pipeline::TemporaryEvent &e : pipeline::mergeTemporaries(w, h, n))
        events.push_back((e.allocate ? "+" : "-") + std::to_string(e.requestBytes));
    return events;
}

// Shapes on both sides of the steps in the pyramid's and the alignment's margins (frame widths
// of 16 x 17, 16 x 62 and 16 x 242 samples), widths and heights that are not multiples of 16, a
// frame of two rows, and more than one frame.
TEST(MergeTemporaries, SizesOrderAndPeakAreThoseOfARealCall) {
    pipeline::installErrorHandler();
    struct Shape {
        int w, h, n;
    };
    const Shape shapes[] = {{32, 2, 1},    {32, 32, 1},   {33, 47, 2},  {271, 290, 1}, {287, 65, 3}, {640, 480, 3},
                            {1000, 1013, 1}, {1001, 200, 5}, {3871, 40, 1}, {3904, 24, 2},  {48, 3900, 1}};
    for (const Shape &s : shapes) {
        SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h) + " x " + std::to_string(s.n));
        auto in = randomFrames(s.w, s.h, s.n, 5);
        Halide::Runtime::Buffer<uint16_t> out(s.w, s.h);
        AllocationRecorder recorder;
        ASSERT_EQ(runMerge(in, out), 0) << pipeline::lastError();
        EXPECT_EQ(recorder.events, modelEvents(s.w, s.h, s.n));
        EXPECT_EQ(recorder.peak, pipeline::temporaryPeakBytes(s.w, s.h, s.n));
    }
}

TEST(MergeTemporaries, TheLargestTemporaryDecidesWhetherACallFits) {
    // Frames of 32 x 32: the first pyramid level, the first temporary of the plan, is the largest,
    // so the call's own size check can be met at the limit without computing anything.
    const int64_t perFrame = pipeline::largestTemporary(32, 32, 1).bytes;
    EXPECT_EQ(pipeline::largestTemporary(32, 32, 1).name, "layer_0");
    const int under = int(pipeline::kMaxBufferBytes / perFrame), over = under + 1;
    ASSERT_TRUE(pipeline::mergeFitsPipeline(32, 32, under));
    std::string why;
    ASSERT_FALSE(pipeline::mergeFitsPipeline(32, 32, over, &why));

    pipeline::installErrorHandler();
    Halide::Runtime::Buffer<uint16_t> out(32, 32);
    {
        // Just over: refused by the size check, with the text worked out ahead.
        Halide::Runtime::Buffer<uint16_t> in(32, 32, over);
        in.fill(1);
        AllocationRecorder recorder;
        pipeline::clearLastError();
        EXPECT_EQ(runMerge(in, out), halide_error_code_buffer_allocation_too_large);
        EXPECT_EQ(pipeline::lastError(), why);
        EXPECT_TRUE(recorder.events.empty());
    }
    {
        // Just under: past the size check to the allocation itself (refused here, to stay small).
        Halide::Runtime::Buffer<uint16_t> in(32, 32, under);
        in.fill(1);
        AllocationRecorder recorder;
        recorder.refuseFrom = size_t(1) << 30;
        EXPECT_EQ(runMerge(in, out), halide_error_code_out_of_memory);
        EXPECT_EQ(recorder.events, std::vector<std::string>{modelEvents(32, 32, under).front()});
    }

    // Shapes the engine meets: the largest temporary per frame is a channel's tiles, and a single
    // frame is limited by the reassembled tiles.
    struct Case {
        int w, h, n;
        bool fits;
        const char *named;
    };
    const Case cases[] = {
        {6000, 4000, 22, true, ""},
        {6000, 4000, 23, false, "Total allocation for buffer tile_normB.0 is 2222743552, which exceeds"},
        {8256, 5504, 11, true, ""},
        {1024, 1024, 511, false, "tile_normB.0 is 2210790400"},
        {20480, 20480, 1, false, "Total allocation for buffer merge_temporal_output is 3360688128, which exceeds the maximum size of 2147483647"},
        {16000, 16000, 1, true, ""},
        {16384, 16384, 1, false, "merge_temporal_output is 2151680000"},
        {46341, 46341, 1, false, "buffer merge_spatial_output is 2147488281"},
    };
    for (const Case &c : cases) {
        std::string text;
        EXPECT_EQ(pipeline::mergeFitsPipeline(c.w, c.h, c.n, &text), c.fits) << c.w << " x " << c.h << " x " << c.n;
        EXPECT_NE(text.find(c.named), std::string::npos) << text;
    }
}

}  // namespace
