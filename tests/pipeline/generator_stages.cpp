// Intermediate stages of the compiled pipeline, read through its debug build: the pyramid, the
// alignment and the transforms in cases whose values are known exactly.

#include "generator_support.h"
#include "merge_freq_debug.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace pipeline_test;
using Halide::Runtime::Buffer;

namespace {

// All debug outputs, each over a region a little larger than the frame's.
struct Stages {
    int w, h, n;
    Buffer<uint16_t> out;
    Buffer<uint16_t> level[3];  // layer_0, layer_1, layer_2
    Buffer<int16_t> align[3][2];  // [level][dx, dy]
    Buffer<float> normB, dftRe, dftIm, aveRe, aveIm, idft, rms;
    int tilesX, tilesY;  // merge tiles -1 .. (w - 1) >> 4

    Stages(int w_, int h_, int n_) : w(w_), h(h_), n(n_), out(std::max(w_, 32), h_) {
        const int scale[3] = {2, 8, 32};
        const int margin[3] = {8, 4, 2};
        for (int k = 0; k < 3; k++) {
            int lw = w / scale[k] + 2 * margin[k], lh = h / scale[k] + 2 * margin[k];
            level[k] = Buffer<uint16_t>(lw, lh, n);
            level[k].set_min(-margin[k], -margin[k], 0);
            int tw = std::max(w / scale[k] / 8, 1) + 2, th = std::max(h / scale[k] / 8, 1) + 2;
            for (int c = 0; c < 2; c++) {
                align[k][c] = Buffer<int16_t>(tw, th, n);
                align[k][c].set_min(-1, -1, 0);
            }
        }
        tilesX = ((w - 1) >> 4) + 2;
        tilesY = ((h - 1) >> 4) + 2;
        for (Buffer<float> *b : {&normB, &dftRe, &dftIm}) {
            *b = Buffer<float>(16, 16, tilesX, tilesY, n);
            b->set_min(0, 0, -1, -1, 0);
        }
        for (Buffer<float> *b : {&aveRe, &aveIm, &idft}) {
            *b = Buffer<float>(16, 16, tilesX, tilesY);
            b->set_min(0, 0, -1, -1);
        }
        rms = Buffer<float>(tilesX, tilesY);
        rms.set_min(-1, -1);
    }

    int run(Buffer<uint16_t> &in, int p1 = 0, float p5 = kNoiseScale) {
        return merge_freq_debug(in.raw_buffer(), p1, kWhite, kNoiseA, kNoiseB, p5, out.raw_buffer(),
                                level[0].raw_buffer(), level[1].raw_buffer(), level[2].raw_buffer(),
                                align[2][0].raw_buffer(), align[2][1].raw_buffer(), align[1][0].raw_buffer(),
                                align[1][1].raw_buffer(), align[0][0].raw_buffer(), align[0][1].raw_buffer(),
                                normB.raw_buffer(), dftRe.raw_buffer(), dftIm.raw_buffer(), aveRe.raw_buffer(),
                                aveIm.raw_buffer(), idft.raw_buffer(), rms.raw_buffer());
    }
};

class MergeStages : public ::testing::Test {
protected:
    void SetUp() override { pipeline::installErrorHandler(); }
};


// Flat frames: the pyramid levels scale by 159/256 per level, every candidate offset ties at a
// zero sum so the first one wins on every level, and a constant tile transforms to its DC term.
TEST_F(MergeStages, FlatFrames) {
    struct Case {
        uint16_t value, l0, l1, l2;
    };
    const Case cases[] = {{65535, 65535, 40703, 25280}, {1000, 1000, 621, 385}, {1, 1, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.value));
        Buffer<uint16_t> in(160, 128, 2);
        in.fill(c.value);
        Stages s(160, 128, 2);
        ASSERT_EQ(s.run(in), 0) << pipeline::lastError();
        EXPECT_TRUE(s.level[0].all_equal(c.l0));
        EXPECT_TRUE(s.level[1].all_equal(c.l1));
        EXPECT_TRUE(s.level[2].all_equal(c.l2));
        const int16_t expected[3] = {-84, -20, -4};
        for (int k = 0; k < 3; k++) {
            EXPECT_TRUE(s.align[k][0].all_equal(expected[k])) << "layer_" << k;
            EXPECT_TRUE(s.align[k][1].all_equal(expected[k])) << "layer_" << k;
        }
        const float a = static_cast<float>(c.value) * (1.0f / kWhite);
        EXPECT_TRUE(s.normB.all_equal(a));
        int wrong = 0;
        s.dftRe.for_each_element([&](int u, int v, int tx, int ty, int f) {
            float expect = (u == 0 && v == 0) ? 256.0f * a : 0.0f;
            wrong += s.dftRe(u, v, tx, ty, f) != expect || s.dftIm(u, v, tx, ty, f) != 0.0f;
        });
        EXPECT_EQ(wrong, 0);
    }
}

// A flat frame beside a textured reference ties the same way on every level.
TEST_F(MergeStages, FlatFrameAgainstTexturedReferenceTakesTheFirstCandidate) {
    Buffer<uint16_t> in(256, 192, 2);
    in.for_each_element([&](int x, int y, int f) { in(x, y, f) = f == 0 ? texture(x, y) : 5000; });
    Stages s(256, 192, 2);
    ASSERT_EQ(s.run(in), 0);
    const int16_t expected[3] = {-84, -20, -4};
    for (int k = 0; k < 3; k++) {
        int wrong = 0;
        s.align[k][0].for_each_element([&](int tx, int ty, int f) {
            if (f == 1) {
                wrong += s.align[k][0](tx, ty, 1) != expected[k] || s.align[k][1](tx, ty, 1) != expected[k];
            }
        });
        EXPECT_EQ(wrong, 0) << "layer_" << k;
    }
}

// layer_0 is the floor of the mean of each 2 x 2 quad, read through the mirror rule, and layer_1
// the 5 x 5 weighted sum of layer_0 at stride 4, shifted right by 8.
TEST_F(MergeStages, PyramidLevelsFollowTheirDefinitions) {
    const int w = 150, h = 94;
    Buffer<uint16_t> in = randomFrames(w, h, 2, 77);
    in(0, 0, 1) = 1;  // a quad of 1, 1, 1, 2: the mean 1.25 floors to 1
    in(1, 0, 1) = 1;
    in(0, 1, 1) = 1;
    in(1, 1, 1) = 2;
    Stages s(w, h, 2);
    ASSERT_EQ(s.run(in), 0);
    EXPECT_EQ(s.level[0](0, 0, 1), 1);
    int wrong = 0;
    s.level[0].for_each_element([&](int x, int y, int f) {
        unsigned sum = 0;
        for (int dy = 0; dy < 2; dy++) {
            for (int dx = 0; dx < 2; dx++) {
                sum += in(mirror(2 * x + dx, w), mirror(2 * y + dy, h), f);
            }
        }
        wrong += s.level[0](x, y, f) != (sum >> 2);
    });
    EXPECT_EQ(wrong, 0);
    // Left border: layer_0 at x = -1 averages raw columns 2 and 1.
    EXPECT_EQ(s.level[0](-1, 3, 0), (in(2, 6, 0) + in(1, 6, 0) + in(2, 7, 0) + in(1, 7, 0)) >> 2);

    static const int kernel[5][5] = {
        {2, 4, 5, 4, 2}, {4, 9, 12, 9, 4}, {5, 12, 15, 12, 5}, {4, 9, 12, 9, 4}, {2, 4, 5, 4, 2}};
    const Buffer<uint16_t> &l0 = s.level[0];
    int checked = 0;
    wrong = 0;
    s.level[1].for_each_element([&](int x, int y, int f) {
        if (4 * x - 2 < l0.dim(0).min() || 4 * x + 2 > l0.dim(0).max() || 4 * y - 2 < l0.dim(1).min() ||
            4 * y + 2 > l0.dim(1).max()) {
            return;
        }
        unsigned sum = 0;
        for (int dy = -2; dy <= 2; dy++) {
            for (int dx = -2; dx <= 2; dx++) {
                sum += kernel[dy + 2][dx + 2] * l0(4 * x + dx, 4 * y + dy, f);
            }
        }
        wrong += s.level[1](x, y, f) != (sum >> 8);
        checked++;
    });
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(checked, 300);
}

// Content moved by (10, -6) raw pixels is found at (5, -3) layer_0 samples at every interior
// tile, and the reference frame at (0, 0).
TEST_F(MergeStages, MovedFrameIsFoundAtItsOffset) {
    const int size = 512;
    Buffer<uint16_t> in(size, size, 2);
    in.for_each_element([&](int x, int y, int f) { in(x, y, f) = f == 0 ? texture(x, y) : texture(x - 10, y + 6); });
    Stages s(size, size, 2);
    ASSERT_EQ(s.run(in), 0);
    const Buffer<int16_t> &dx = s.align[0][0], &dy = s.align[0][1];
    int wrong = 0;
    // Interior: all but the border tiles of the 256 layer_0 samples (tiles 0 and 29 to 30 see
    // mirrored content that the moved frame does not share).
    for (int ty = 1; ty <= 28; ty++) {
        for (int tx = 1; tx <= 28; tx++) {
            wrong += dx(tx, ty, 1) != 5 || dy(tx, ty, 1) != -3;
            wrong += dx(tx, ty, 0) != 0 || dy(tx, ty, 0) != 0;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The merge of one frame passes its coefficients through unchanged, two identical frames give
// their common coefficients exactly, and the inverse transform returns the tile to within a few
// units in the last place.
TEST_F(MergeStages, MergeAndInverseTransform) {
    for (int frames : {1, 2}) {
        SCOPED_TRACE(std::to_string(frames) + " frame(s)");
        Buffer<uint16_t> one = randomFrames(97, 75, 1, 99);
        Buffer<uint16_t> in(97, 75, frames);
        in.for_each_element([&](int x, int y, int f) { in(x, y, f) = one(x, y, 0); });
        Stages s(97, 75, frames);
        ASSERT_EQ(s.run(in), 0);
        int wrong = 0;
        float worst = 0.0f;
        s.aveRe.for_each_element([&](int u, int v, int tx, int ty) {
            wrong += s.aveRe(u, v, tx, ty) != s.dftRe(u, v, tx, ty, 0) || s.aveIm(u, v, tx, ty) != s.dftIm(u, v, tx, ty, 0);
            worst = std::max(worst, std::fabs(s.idft(u, v, tx, ty) - s.normB(u, v, tx, ty, 0)));
        });
        EXPECT_EQ(wrong, 0);
        EXPECT_LT(worst, 5e-7f);
    }
}

// The noise estimate is taken from the frame that p1 names.
TEST_F(MergeStages, ReferenceRmsComesFromFrameP1) {
    const uint16_t values[3] = {1000, 30000, 50000};
    Buffer<uint16_t> in(64, 64, 3);
    in.for_each_element([&](int x, int y, int f) { in(x, y, f) = values[f]; });
    for (int ref = 0; ref < 3; ref++) {
        SCOPED_TRACE("p1 " + std::to_string(ref));
        Stages s(64, 64, 3);
        ASSERT_EQ(s.run(in, ref), 0);
        const float a = static_cast<float>(values[ref]) * (1.0f / kWhite);
        int wrong = 0;
        s.rms.for_each_value([&](float r) { wrong += std::fabs(r - a) > 1e-6f * a; });
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
