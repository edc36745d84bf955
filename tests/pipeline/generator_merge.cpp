// Merged output of merge_freq in cases whose result is known without a model: a single frame,
// identical frames, a frame moved by a known offset, a zero noise variance, rectangles that are
// not the whole frame.

#include "generator_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace pipeline_test;
using Halide::Runtime::Buffer;

namespace {

class MergeOutput : public ::testing::Test {
protected:
    void SetUp() override {
        pipeline::installErrorHandler();
        pipeline::clearLastError();
    }
};

Buffer<uint16_t> outputRect(int x, int y, int w, int h) {
    Buffer<uint16_t> out(w, h);
    out.set_min(x, y);
    out.fill(0);
    return out;
}


// With one frame and a positive noise variance, each output pixel equals the (mirrored) input
// pixel or is one or two lower: the round trip through the transforms and the two truncations.
TEST_F(MergeOutput, SingleFrameComesBackWithinTwoBelow) {
    struct Case {
        const char *name;
        int w, h;
        int x, y, outW, outH;  // output rectangle
        int fill;              // -1: random samples
    };
    const Case cases[] = {
        {"97 x 75 random", 97, 75, 0, 0, 97, 75, -1},
        {"64 x 64 random", 64, 64, 0, 0, 64, 64, -1},
        {"1000 x 333 random", 1000, 333, 0, 0, 1000, 333, -1},
        {"rectangle partly outside", 97, 75, -45, -30, 200, 140, -1},
        {"rectangle wholly outside", 64, 48, 70, 60, 40, 33, -1},
        {"flat 65535", 80, 64, 0, 0, 80, 64, 65535},
        {"flat 1000", 80, 64, 0, 0, 80, 64, 1000},
        {"flat 0", 80, 64, 0, 0, 80, 64, 0},
        {"2 x 2 frame", 2, 2, 0, 0, 32, 2, -1},
    };
    uint32_t seed = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Buffer<uint16_t> in = randomFrames(c.w, c.h, 1, seed++);
        if (c.fill >= 0) {
            in.fill(static_cast<uint16_t>(c.fill));
        }
        Buffer<uint16_t> out = outputRect(c.x, c.y, c.outW, c.outH);
        ASSERT_EQ(runMerge(in, out), 0) << pipeline::lastError();
        int bad = 0;
        out.for_each_element([&](int x, int y) {
            int expected = in(mirror(x, c.w), mirror(y, c.h), 0);
            int got = out(x, y);
            if ((got > expected || got < expected - 2) && bad++ < 5) {
                ADD_FAILURE() << "(" << x << ", " << y << "): " << got << " for input " << expected;
            }
        });
        EXPECT_EQ(bad, 0);
        if (c.fill == 65535) {
            EXPECT_TRUE(out.all_equal(65535));
        }
    }
}

// Identical frames agree everywhere, so every weight is 0 and the mean of equal coefficients is
// exact: the result is the single frame's, bit for bit, whichever frame is the reference.
TEST_F(MergeOutput, IdenticalFramesMergeToTheSingleFrameResult) {
    Buffer<uint16_t> one = randomFrames(97, 75, 1, 11);
    Buffer<uint16_t> single = outputRect(0, 0, 97, 75);
    ASSERT_EQ(runMerge(one, single), 0);
    for (int ref : {0, 1}) {
        Buffer<uint16_t> two(97, 75, 2);
        two.for_each_element([&](int x, int y, int n) { two(x, y, n) = one(x, y, 0); });
        Buffer<uint16_t> merged = outputRect(0, 0, 97, 75);
        ASSERT_EQ(runMerge(two, merged, ref), 0);
        int diff = 0;
        merged.for_each_element([&](int x, int y) { diff += merged(x, y) != single(x, y); });
        EXPECT_EQ(diff, 0) << "reference " << ref;
    }
}

// A frame holding the reference's content moved by (10, -6) raw pixels is found at that offset, so
// its aligned tiles equal the reference's and the merge returns the single-frame result wherever
// the moved frame's reads stay inside it.
TEST_F(MergeOutput, MovedFrameIsAlignedExactly) {
    const int size = 512;
    Buffer<uint16_t> frames(size, size, 2);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            frames(x, y, 0) = texture(x, y);
            frames(x, y, 1) = texture(x - 10, y + 6);
        }
    }
    Buffer<uint16_t> refOnly(size, size, 1);
    refOnly.for_each_element([&](int x, int y, int) { refOnly(x, y, 0) = frames(x, y, 0); });

    Buffer<uint16_t> merged = outputRect(0, 0, size, size);
    Buffer<uint16_t> single = outputRect(0, 0, size, size);
    ASSERT_EQ(runMerge(frames, merged), 0);
    ASSERT_EQ(runMerge(refOnly, single), 0);
    int diff = 0;
    for (int y = 48; y < size - 48; y++) {
        for (int x = 48; x < size - 48; x++) {
            diff += merged(x, y) != single(x, y);
        }
    }
    EXPECT_EQ(diff, 0);
}

// A noise variance of exactly 0 makes the reference's own term 0/0 for every coefficient; the
// samples that are not numbers are stored as 0.
TEST_F(MergeOutput, ZeroNoiseVarianceGivesZeros) {
    Buffer<uint16_t> in = randomFrames(64, 40, 2, 3);
    Buffer<uint16_t> out = outputRect(0, 0, 64, 40);
    out.fill(1234);
    ASSERT_EQ(runMerge(in, out, 0, /*p5=*/0.0f), 0);
    EXPECT_TRUE(out.all_equal(0));
}

// With a vanishing noise variance every frame's coefficient is replaced by the reference's, so the
// result is the reference frame (to within the round trip), for whichever frame p1 names.
TEST_F(MergeOutput, TinyNoiseVarianceKeepsTheReferenceFrame) {
    Buffer<uint16_t> in = randomFrames(80, 48, 3, 21);
    for (int ref : {0, 1, 2}) {
        SCOPED_TRACE("reference " + std::to_string(ref));
        Buffer<uint16_t> out = outputRect(0, 0, 80, 48);
        ASSERT_EQ(runMerge(in, out, ref, /*p5=*/1e-30f, /*p3=*/1.0f, /*p4=*/1.0f), 0);
        int worst = 0;
        out.for_each_element([&](int x, int y) { worst = std::max(worst, std::abs(out(x, y) - in(x, y, ref))); });
        EXPECT_LE(worst, 4);
    }
}

// The tile grids are anchored at 0: a sub-rectangle holds exactly the pixels that a whole-frame
// call produces there, and a second call gives the same result.
TEST_F(MergeOutput, SubRectanglesMatchTheWholeFrame) {
    Buffer<uint16_t> in = randomFrames(150, 90, 3, 31);
    Buffer<uint16_t> whole = outputRect(-20, -20, 190, 130);
    ASSERT_EQ(runMerge(in, whole, 1), 0);
    struct Rect {
        int x, y, w, h;
    };
    const Rect rects[] = {{40, 17, 61, 44}, {0, 0, 32, 1}, {-20, -20, 33, 7}, {117, 81, 52, 29}, {-20, -20, 190, 130}};
    for (const auto &r : rects) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
                     std::to_string(r.h));
        Buffer<uint16_t> part = outputRect(r.x, r.y, r.w, r.h);
        ASSERT_EQ(runMerge(in, part, 1), 0);
        int diff = 0;
        part.for_each_element([&](int x, int y) { diff += part(x, y) != whole(x, y); });
        EXPECT_EQ(diff, 0);
    }
}

// Calls keep no state: calls made at the same time from several threads, and a call repeated
// afterwards, all give the same result.
TEST_F(MergeOutput, SimultaneousCallsDoNotInterfere) {
    Buffer<uint16_t> in = randomFrames(130, 70, 3, 41);
    Buffer<uint16_t> first = outputRect(0, 0, 130, 70);
    ASSERT_EQ(runMerge(in, first), 0);
    std::vector<Buffer<uint16_t>> outs;
    for (int t = 0; t < 3; t++) {
        outs.push_back(outputRect(0, 0, 130, 70));
    }
    std::vector<int> codes(outs.size(), -1);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < outs.size(); t++) {
        threads.emplace_back([&, t] { codes[t] = runMerge(in, outs[t]); });
    }
    for (auto &th : threads) {
        th.join();
    }
    for (size_t t = 0; t < outs.size(); t++) {
        EXPECT_EQ(codes[t], 0);
        int diff = 0;
        outs[t].for_each_element([&](int x, int y) { diff += outs[t](x, y) != first(x, y); });
        EXPECT_EQ(diff, 0) << "thread " << t;
    }
}

}  // namespace
