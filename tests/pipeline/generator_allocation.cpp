// The pipeline's temporaries: freed blocks are reused within a call and all go back to the
// system when the last one is freed.

#include "generator_support.h"

#include <gtest/gtest.h>

#include <cstdint>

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
