// parallelFor hands every item to exactly one block and brings a body's failure back to the
// caller; an image's copy made by several threads equals the image, and a new image reads 0 even
// where freed pixels of another lay before.

#include "dng/image.h"
#include "dng/parallel.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(ParallelFor, EveryItemIsVisitedOnce) {
    struct Case {
        size_t count, grain;
    };
    const Case cases[] = {{0, 1}, {1, 1}, {7, 1}, {1000, 1}, {1000, 999}, {1000, 2000}, {100003, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " items, grain " + std::to_string(c.grain));
        std::vector<std::atomic<int>> visits(c.count);
        std::atomic<int> calls{0};
        dng::parallelFor(c.count, c.grain, [&](size_t begin, size_t end) {
            calls++;
            EXPECT_LT(begin, end);
            for (size_t i = begin; i < end; ++i) visits[i]++;
        });
        int wrong = 0;
        for (const auto& v : visits) wrong += v.load() != 1;
        EXPECT_EQ(wrong, 0);
        EXPECT_LE(size_t(calls.load()), std::max<size_t>(1, c.count / c.grain));
    }
}

TEST(ParallelFor, AFailingBlockReachesTheCallerAfterTheOthersFinished) {
    std::atomic<size_t> done{0};
    EXPECT_THROW(dng::parallelFor(size_t(1) << 16, 1, [&](size_t begin, size_t end) {
                     if (begin == 0) throw std::runtime_error("bad block");
                     done += end - begin;
                 }),
                 std::runtime_error);
    size_t firstBlock = 0;
    dng::parallelFor(size_t(1) << 16, 1, [&](size_t begin, size_t end) {
        if (begin == 0) firstBlock = end;
    });
    EXPECT_EQ(done.load(), (size_t(1) << 16) - firstBlock);
}

TEST(ImageClone, CopiesPixelsAndBounds) {
    for (uint32_t planes : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(planes) + " planes");
        dng::Image image(dng::Rect(10, 20, 10 + 777, 20 + 1501), planes);
        const size_t n = image.rowSamples() * image.height();
        for (size_t i = 0; i < n; ++i) image.data()[i] = uint16_t(i * 2654435761u >> 7);
        const std::unique_ptr<dng::Image> copy = image.Clone();
        EXPECT_EQ(copy->bounds(), image.bounds());
        EXPECT_EQ(copy->planes(), planes);
        EXPECT_NE(copy->data(), image.data());
        size_t wrong = 0;
        for (size_t i = 0; i < n; ++i) wrong += copy->data()[i] != image.data()[i];
        EXPECT_EQ(wrong, 0u);
    }
}

// Whether the heap hands a freed block back, or fresh zero pages from the system, depends on what
// ran before; with the heap's fill byte set, every block it hands out starts non-zero, so a buffer
// the constructor leaves uncleared shows whatever the heap's state.
TEST(ImageMemory, ANewImageIsZeroEvenInReusedMemory) {
    ASSERT_EQ(mallopt(M_PERTURB, 0xA5), 1);
    struct Restore {
        ~Restore() { mallopt(M_PERTURB, 0); }
    } restore;
    // From the heap (small, and just under the size that is mapped afresh), and mapped afresh.
    for (uint32_t side : {64u, 1400u, 3000u}) {
        SCOPED_TRACE(std::to_string(side));
        const dng::Rect bounds(0, 0, int32_t(side), int32_t(side));
        {
            dng::Image old(bounds, 1);
            std::fill(old.data(), old.data() + old.rowSamples() * old.height(), uint16_t(0xFFFF));
        }
        dng::Image image(bounds, 1);
        const size_t n = image.rowSamples() * image.height();
        EXPECT_EQ(size_t(std::count(image.data(), image.data() + n, uint16_t(0))), n);
    }
}

}  // namespace
