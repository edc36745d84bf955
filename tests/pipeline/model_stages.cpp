// The reference model's stages against known values: if the model is wrong here, a bit-exact
// comparison with the compiled pipeline proves nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "reference_model.h"
#include "synthetic_burst.h"

using namespace refmodel;

namespace {

std::vector<uint16_t> constantFrames(int W, int H, int N, uint16_t v) {
  return std::vector<uint16_t>(size_t(W) * H * N, v);
}

uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

}  // namespace

// ---------------------------------------------------------------- mirror and pyramid

TEST(ModelMirror, ReflectsWithoutRepeatingTheEdgeSample) {
  struct Case { int c, extent, expected; };
  const Case cases[] = {{-1, 10, 1}, {-2, 10, 2}, {10, 10, 8}, {11, 10, 7}, {18, 10, 0}, {19, 10, 1},
                        {0, 10, 0},  {9, 10, 9},  {-19, 10, 1}, {-40, 10, 4}, {-1, 2, 1}, {2, 2, 0},
                        {3, 2, 1},   {-2, 2, 0}};
  for (const Case& k : cases) EXPECT_EQ(mirror(k.c, k.extent), k.expected) << k.c << " in " << k.extent;
}

TEST(ModelPyramid, ConstantFramesGiveTheKnownLevels) {
  struct Case { uint16_t v, l0, l1, l2; };
  const Case cases[] = {{65535, 65535, 40703, 25280}, {1000, 1000, 621, 385}, {1, 1, 0, 0}, {0, 0, 0, 0}};
  for (const Case& k : cases) {
    const std::vector<uint16_t> f = constantFrames(64, 48, 1, k.v);
    const Burst b{f.data(), 64, 48, 1};
    // The alignment computes every level well beyond the frame, from mirrored reads.
    const FrameAlignment a = align(b, 0, 0, 2, 0, 1)[0];
    for (uint16_t s : a.layer0.v) ASSERT_EQ(s, k.l0) << k.v;
    for (uint16_t s : a.layer1.v) ASSERT_EQ(s, k.l1) << k.v;
    for (uint16_t s : a.layer2.v) ASSERT_EQ(s, k.l2) << k.v;
    EXPECT_LT(a.layer0.x0, 0);
    EXPECT_GT(a.layer0.x0 + a.layer0.w, 32);
  }
}

TEST(ModelPyramid, Layer0FloorsTheQuadMeanAndMirrorsAtTheBorders) {
  const uint16_t quad[4] = {1, 1, 1, 2};
  EXPECT_EQ(layer0At(Burst{quad, 2, 2, 1}, 0, 0, 0), 1);

  // Columns hold 10 * x: the border samples show which raw columns they were made from.
  const int W = 10, H = 4;
  std::vector<uint16_t> f(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) f[x + W * y] = uint16_t(10 * x);
  const Burst b{f.data(), W, H, 1};
  EXPECT_EQ(layer0At(b, -1, 0, 0), 15);     // raw columns m(-2) = 2 and m(-1) = 1
  EXPECT_EQ(layer0At(b, W / 2, 0, 0), 75);  // raw columns W - 2 and W - 3
  EXPECT_EQ(layer0At(b, 2, -3, 0), 45);     // rows mirror too, columns 4 and 5
}

TEST(ModelPyramid, DownsampleWeighsTheNeighbourhoodAtStepFour) {
  // A single bright layer_0 sample shows the kernel's weights and the step of 4.
  Plane below{-8, -8, 24, 24, std::vector<uint16_t>(24 * 24, 0)};
  below.v[size_t(4 - -8) + 24 * size_t(5 - -8)] = 256;  // layer_0 (4, 5)
  const Plane l1 = downsample(below, -1, -1, 4, 4);
  EXPECT_EQ(l1.at(1, 1), 12);  // centre (4, 4), offset (0, 1)
  EXPECT_EQ(l1.at(0, 1), 0);
  EXPECT_EQ(l1.at(1, 2), 0);   // centre (4, 8), offset (0, -3): outside the kernel
  int sum = 0;
  for (int k = 0; k < 25; ++k) sum += kPyramidKernel[k / 5][k % 5];
  EXPECT_EQ(sum, 159);
}

// ---------------------------------------------------------------- alignment

TEST(ModelAlignment, CandidateScanKeepsTheFirstStrictMinimum) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> minima;  // candidates sharing the smallest sum
    Offset expected;
  };
  const Case cases[] = {
      {"all equal", {}, {-4, -4}},
      {"(0,0) ties (1,0)", {{0, 0}, {1, 0}}, {0, 0}},
      {"(-1,2) ties (3,-3)", {{-1, 2}, {3, -3}}, {3, -3}},
      {"single minimum at the last candidate", {{3, 3}}, {3, 3}},
  };
  for (const Case& k : cases) {
    uint32_t sad[8][8];
    for (auto& row : sad)
      for (auto& s : row) s = k.minima.empty() ? 77u : 16776960u;
    for (auto [dx, dy] : k.minima) sad[dy + 4][dx + 4] = 5;
    EXPECT_EQ(pickBest(sad), k.expected) << k.what;
  }
}

TEST(ModelAlignment, FlatFramesAlignToTheFirstCandidateOnEveryLevel) {
  const int W = 64, H = 64;
  std::vector<uint16_t> f = constantFrames(W, H, 2, 3000);
  const std::vector<uint16_t> textured = synth::mosaic(synth::SceneParams{}, W, H, 0, 0);
  // All frames flat; then a textured reference with a flat second frame, which ties the same way.
  for (bool texturedRef : {false, true}) {
    if (texturedRef) std::copy(textured.begin(), textured.end(), f.begin());
    const auto al = align(Burst{f.data(), W, H, 2}, 0, 0, 2, 0, 2);
    for (int n = texturedRef ? 1 : 0; n < 2; ++n) {
      for (Offset o : al[n].level2.v) EXPECT_EQ(o, (Offset{-4, -4}));
      for (Offset o : al[n].level1.v) EXPECT_EQ(o, (Offset{-20, -20}));
      for (Offset o : al[n].level0.v) EXPECT_EQ(o, (Offset{-84, -84}));
    }
    // Tile 0 refines coarse tile -1, which the coarse level therefore holds.
    EXPECT_EQ(al[0].level1.tx0, -1);
    EXPECT_EQ(al[0].level2.tx0, -1);
  }
}

TEST(ModelAlignment, ShiftedContentIsFoundThroughThePyramid) {
  const int W = 512, H = 512;
  const synth::Burst b = synth::makeBurst(synth::SceneParams{}, W, H, {0, 10}, {0, -6}, synth::NoiseParams{});
  const Burst burst{b.frames.data(), W, H, 2};
  const int last = (W >> 4) - 2;
  const auto al = align(burst, 0, 0, last, 0, last);
  // Interior tiles: those whose layer_1 tile lies inside the frame (1 .. 28); nearer the edges
  // the coarse levels see mirrored content that the moved frame does not share.
  for (int ty = 1; ty <= 28; ++ty) {
    for (int tx = 1; tx <= 28; ++tx) {
      ASSERT_EQ(al[1].level0.at(tx, ty), (Offset{5, -3})) << tx << "," << ty;
      ASSERT_EQ(al[0].level0.at(tx, ty), (Offset{0, 0})) << tx << "," << ty;
    }
  }
  // Cut at its offset, the moved frame gives the reference frame's tile exactly.
  const float q = 1.0f / 65535.0f;
  for (int t : {2, 9, 17}) {
    for (int ch = 0; ch < 4; ++ch) {
      float a[256], c[256];
      cutTile(burst, 0, t, t + 1, ch & 1, ch >> 1, al[0].level0.at(t, t + 1), q, a);
      cutTile(burst, 1, t, t + 1, ch & 1, ch >> 1, al[1].level0.at(t, t + 1), q, c);
      ASSERT_EQ(0, std::memcmp(a, c, sizeof a)) << t << " channel " << ch;
    }
  }
}

TEST(ModelAlignment, AnEarlierZeroSumBeatsTheReferencePosition) {
  // Columns repeat every 4 samples: the candidate (-4, -4) matches as well as (0, 0) and wins.
  Plane p{-40, -40, 120, 120, std::vector<uint16_t>(120 * 120)};
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 120; ++x) p.v[x + 120 * y] = uint16_t(100 * ((x + 1) % 4));
  EXPECT_EQ(searchTile(p, p, 1, 1, 0, 0), (Offset{-4, -4}));
  // Without the period the reference position is the only zero.
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 120; ++x) p.v[x + 120 * y] = uint16_t((x * x * 7 + y * y * 13 + x * y) % 5003);
  EXPECT_EQ(searchTile(p, p, 1, 1, 0, 0), (Offset{0, 0}));
  EXPECT_EQ(searchTile(p, p, 1, 1, 2, -3), (Offset{0, 0}));  // centre plus the best candidate
}

TEST(ModelAlignment, MergeTilesUseAlignmentTilesInsideTheFrame) {
  struct Case { int extent; std::vector<int> tiles, expected; };
  const Case cases[] = {
      {64, {-1, 0, 1, 2, 3}, {0, 0, 1, 2, 2}},
      {97, {-1, 0, 4, 6}, {0, 0, 4, 4}},
      {16, {-1, 0, 1}, {0, 0, 0}},  // too narrow for two tiles: the negative bound gives 0
      {2, {-1, 0}, {0, 0}},
  };
  for (const Case& k : cases)
    for (size_t i = 0; i < k.tiles.size(); ++i)
      EXPECT_EQ(alignmentTile(k.tiles[i], k.extent), k.expected[i]) << k.extent << " tile " << k.tiles[i];
  const int coarse[][2] = {{0, -1}, {1, 0}, {4, 0}, {5, 1}, {8, 1}, {-1, -1}, {-4, -2}};
  for (auto [fine, c] : coarse) EXPECT_EQ(coarseTile(fine), c) << fine;
}

// ---------------------------------------------------------------- channel tiles

TEST(ModelTiles, CutReadsTheChannelAtTheAlignedMirroredPosition) {
  const int W = 40, H = 36;
  std::vector<uint16_t> f(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) f[x + W * y] = uint16_t(x + 100 * y);
  const Burst b{f.data(), W, H, 1};
  float t[256];
  cutTile(b, 0, -1, -1, 1, 1, Offset{0, 0}, 1.0f, t);
  EXPECT_EQ(t[0], 15 + 1500);  // raw (-15, -15) mirrors to (15, 15)
  cutTile(b, 0, 1, 0, 0, 1, Offset{2, -1}, 1.0f, t);
  EXPECT_EQ(t[3 + 16 * 5], (16 + 4 + 6) + 100 * (0 - 2 + 10 + 1));  // X = 16 + 2*2 + 2*3, Y = -2 + 2*5 + 1
  // Offsets reaching far past the frame still read it, in the same Bayer channel.
  cutTile(b, 0, 0, 0, 1, 0, Offset{-84, 63}, 1.0f, t);
  for (int k = 0; k < 256; ++k) {
    const int v = int(t[k]);
    ASSERT_EQ(v % 100 % 2, 1) << k;
    ASSERT_EQ(v / 100 % 2, 0) << k;
  }
  // The white level 65535 normalises its own value to exactly 1.
  const float q = 1.0f / 65535.0f;
  EXPECT_EQ(bits(q), bits(1.52590219e-05f));
  const std::vector<uint16_t> white = constantFrames(4, 4, 1, 65535);
  cutTile(Burst{white.data(), 4, 4, 1}, 0, 0, 0, 0, 0, Offset{0, 0}, q, t);
  EXPECT_EQ(t[17], 1.0f);
}

// ---------------------------------------------------------------- transforms

TEST(ModelTransform, TwiddleAndWindowTablesHoldTheSinglePrecisionValues) {
  for (int k : {0, 1, 2, 3, 4, 6, 9}) {
    const double a = 2.0 * M_PI * k / 16.0;
    EXPECT_NEAR(twiddleCos(k), std::cos(a), 6e-8) << k;
    EXPECT_NEAR(twiddleSin(k), std::sin(a), 6e-8) << k;
  }
  EXPECT_EQ(bits(twiddleCos(4)), bits(-4.37113883e-08f));
  EXPECT_NE(bits(twiddleSin(1)), bits(twiddleCos(3)));
  EXPECT_EQ(bits(twiddleSin(1)) - bits(twiddleCos(3)), 1u);
  for (int i = 0; i < 32; ++i) {
    const float angle = float(2.0 * M_PI) * (float(i) + 0.5f) / 32.0f;
    EXPECT_NEAR(kWindow[i], 0.5 - 0.5 * std::cos(double(angle)), 8e-7) << i;
  }
  for (int i = 0; i < 16; ++i) {
    const float s = kWindow[i] + kWindow[i + 16];
    EXPECT_GE(s, 1.0f) << i;
    EXPECT_LE(s, 1.0000005f) << i;
  }
}

TEST(ModelTransform, SixteenPointTransformIsTheDft) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int sign : {-1, 1}) {
    for (int trial = 0; trial < 20; ++trial) {
      Cf z[16], Z[16];
      for (auto& c : z) c = Cf{u(rng), u(rng)};
      dft16(z, Z, sign, false);
      for (int k = 0; k < 16; ++k) {
        std::complex<double> e = 0;
        for (int m = 0; m < 16; ++m)
          e += std::complex<double>(z[m].re, z[m].im) * std::polar(1.0, sign * 2.0 * M_PI * m * k / 16.0);
        ASSERT_NEAR(Z[k].re, e.real(), 5e-6) << sign << " " << k;
        ASSERT_NEAR(Z[k].im, e.imag(), 5e-6) << sign << " " << k;
      }
    }
  }
}

TEST(ModelTransform, ConstantTileHasOnlyTheDcCoefficient) {
  for (float a : {1.0f, 0.3f, 1.0f / 3.0f, 40000.0f / 65535.0f, 0.0f}) {
    float re[256], im[256] = {}, X[256], Y[256];
    std::fill(re, re + 256, a);
    forwardTile(re, im, X, Y);
    EXPECT_EQ(X[0], 256.0f * a) << a;
    EXPECT_EQ(Y[0], 0.0f) << a;
    for (int k = 1; k < 256; ++k) {
      ASSERT_EQ(X[k], 0.0f) << a << " at " << k;
      ASSERT_EQ(Y[k], 0.0f) << a << " at " << k;
    }
  }
}

TEST(ModelTransform, ImpulseGivesThePhaseRamp) {
  // Row pass over an impulse at i = 4: exactly 1, -i, -1, i, ... with exact zeros.
  Cf z[16], Z[16];
  z[4] = Cf{1.0f, 0.0f};
  dft16(z, Z, -1, false);
  for (int u = 0; u < 16; ++u) {
    const float wantRe[4] = {1, 0, -1, 0}, wantIm[4] = {0, -1, 0, 1};
    EXPECT_EQ(Z[u].re, wantRe[u % 4]) << u;
    EXPECT_EQ(Z[u].im, wantIm[u % 4]) << u;
  }
  float re[256] = {}, im[256] = {}, X[256], Y[256];
  re[4 + 16 * 1] = 1.0f;
  forwardTile(re, im, X, Y);
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) {
      const double a = -2.0 * M_PI * (4 * u + v) / 16.0;
      ASSERT_NEAR(X[u + 16 * v], std::cos(a), 3e-7) << u << "," << v;
      ASSERT_NEAR(Y[u + 16 * v], std::sin(a), 3e-7) << u << "," << v;
    }
}

TEST(ModelTransform, InverseUndoesForwardWithinAFewUlps) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  float worst = 0, worstIm = 0;
  for (int trial = 0; trial < 50; ++trial) {
    float re[256], im[256] = {}, X[256], Y[256], back[256], backIm[256];
    for (float& v : re) v = u(rng);
    forwardTile(re, im, X, Y);
    inverseTile(X, Y, back, backIm);
    for (int k = 0; k < 256; ++k) {
      worst = std::max(worst, std::fabs(back[k] - re[k]));
      worstIm = std::max(worstIm, std::fabs(backIm[k]));
    }
  }
  EXPECT_LE(worst, 3.6e-7f);
  EXPECT_LE(worstIm, 1e-7f);
  EXPECT_GT(worst, 0.0f);  // a real single-precision path, not an exact one
}

// ---------------------------------------------------------------- noise estimate and merge

TEST(ModelMerge, RmsSumsEachRowInItsGroups) {
  float v[256] = {};
  // Row 0 starts at 1; every row adds 5 squares of 2^-26 in one group: 1.25 half-ulps, which
  // round up to one ulp of 1 each time. Added one by one they would vanish.
  v[0] = 1.0f;
  for (int j = 0; j < 16; ++j)
    for (int i = 10; i <= 14; ++i) v[i + 16 * j] = 0x1p-13f;
  const float s = 1.0f + 16 * 0x1p-23f;
  EXPECT_EQ(tileRms(v), std::sqrt(s * 0.00390625f));
  EXPECT_NE(tileRms(v), 0.0625f);

  float flat[256];
  std::fill(flat, flat + 256, 1.0f);
  EXPECT_EQ(tileRms(flat), 1.0f);
  std::fill(flat, flat + 256, 0.0f);
  EXPECT_EQ(tileRms(flat), 0.0f);
}

TEST(ModelMerge, NoiseVarianceFollowsTheNoiseModel) {
  EXPECT_EQ(bits(noiseVariance(1.87e-4f, 1.407005e-7f, 8192.0f, 0.0f)), bits(0.00115261844f));
  EXPECT_EQ(noiseVariance(2.0f, 1.0f, 3.0f, 0.5f), 6.0f);
  // The sum p4 + p3 * rms rounds before p5 scales it; distributing p5 would keep the small term.
  EXPECT_EQ(noiseVariance(1.0f, 1.0f, 3.0f, 0x1p-24f), 3.0f);
}

TEST(ModelMerge, CoefficientsArePulledTowardsTheReference) {
  struct Frames {
    std::vector<std::vector<float>> re, im;
    std::vector<const float*> r, i;
    explicit Frames(int n) : re(n, std::vector<float>(256)), im(n, std::vector<float>(256)) {}
    void point() {
      r.clear();
      i.clear();
      for (size_t k = 0; k < re.size(); ++k) {
        r.push_back(re[k].data());
        i.push_back(im[k].data());
      }
    }
  };
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  float outRe[256], outIm[256];

  // One frame: its coefficients pass unchanged.
  Frames one(1);
  for (int k = 0; k < 256; ++k) one.re[0][k] = u(rng), one.im[0][k] = u(rng);
  one.point();
  mergeTile(one.r.data(), one.i.data(), 1, 0, 0.01f, outRe, outIm);
  EXPECT_EQ(0, std::memcmp(outRe, one.re[0].data(), sizeof outRe));
  EXPECT_EQ(0, std::memcmp(outIm, one.im[0].data(), sizeof outIm));

  // Two identical frames: (T + T) * 0.5 exactly.
  Frames two(2);
  two.re[1] = two.re[0] = one.re[0];
  two.im[1] = two.im[0] = one.im[0];
  two.point();
  mergeTile(two.r.data(), two.i.data(), 2, 0, 0.01f, outRe, outIm);
  EXPECT_EQ(0, std::memcmp(outRe, one.re[0].data(), sizeof outRe));

  // |R - T|^2 equal to the variance: weight 0.5, the frame contributes R + delta / 2.
  Frames half(2);
  half.re[0][0] = 0.25f, half.im[0][0] = 0.5f;   // R
  half.re[1][0] = 0.75f, half.im[1][0] = 0.5f;   // T = R + 0.5
  half.re[0][1] = 1.0f, half.re[1][1] = 1.0f;    // equal coefficients stay
  half.point();
  mergeTile(half.r.data(), half.i.data(), 2, 0, 0.25f, outRe, outIm);
  EXPECT_EQ(outRe[0], 0.375f);
  EXPECT_EQ(outIm[0], 0.5f);
  EXPECT_EQ(outRe[1], 1.0f);

  // The reference may be any frame; the mean still divides by N.
  Frames three(3);
  three.re[0][0] = 0.0f, three.re[1][0] = 1.0f, three.re[2][0] = 1.0f;
  three.point();
  mergeTile(three.r.data(), three.i.data(), 3, 1, 1.0f, outRe, outIm);
  EXPECT_EQ(outRe[0], (0.5f + (1.0f + 1.0f)) * (1.0f / 3.0f));  // frame 0 weighted 0.5 towards 1

  // Variance 0: 0/0 for the reference's own term, so every coefficient is not a number.
  mergeTile(two.r.data(), two.i.data(), 2, 0, 0.0f, outRe, outIm);
  for (int k = 0; k < 256; ++k) ASSERT_TRUE(std::isnan(outRe[k]) && std::isnan(outIm[k])) << k;

  // Large variance tends to the plain mean, small variance to the reference.
  mergeTile(half.r.data(), half.i.data(), 2, 0, 1e12f, outRe, outIm);
  EXPECT_NEAR(outRe[0], 0.5f, 1e-6f);
  mergeTile(half.r.data(), half.i.data(), 2, 0, 1e-12f, outRe, outIm);
  EXPECT_NEAR(outRe[0], 0.25f, 1e-6f);
}

// ---------------------------------------------------------------- reassembly

TEST(ModelReassembly, TemporalSampleClampsScalesAndTruncates) {
  struct Case { float v, p2; uint16_t expected; };
  const Case cases[] = {
      {1.2f, 65535.0f, 65535}, {-0.3f, 65535.0f, 0},      {0.5f, 65535.0f, 32767}, {NAN, 65535.0f, 0},
      {1.0f, 65535.0f, 65535}, {0.5f, 1000.0f, 500},      {-0.0f, 65535.0f, 0},    {INFINITY, 4095.0f, 4095},
      {-INFINITY, 65535.0f, 0}, {0.99999994f, 65535.0f, 65534}, {1.0f, 70000.0f, 70000 - 65536},
  };
  for (const Case& k : cases) EXPECT_EQ(temporalSample(k.v, k.p2), k.expected) << k.v << " * " << k.p2;
}

TEST(ModelReassembly, EqualTilesBlendBackToTheirValueButFor226Cases) {
  int lower = 0, other = 0;
  for (int v = 0; v < 65536; ++v) {
    for (int p = 0; p < 256; ++p) {
      const uint16_t s = spatialSample(p & 15, p >> 4, uint16_t(v), uint16_t(v), uint16_t(v), uint16_t(v));
      if (s == v - 1) ++lower;
      else if (s != v) ++other;
    }
  }
  EXPECT_EQ(lower, 226);
  EXPECT_EQ(other, 0);
  for (int p = 0; p < 256; ++p) EXPECT_EQ(spatialSample(p & 15, p >> 4, 65535, 65535, 65535, 65535), 65535);
}

TEST(ModelReassembly, PixelsAtATileStartLeanOnThePreviousTile) {
  // Only the tiles of column tx1 = x >> 4 hold a value: at x = 16k they get w(0), at 16k + 15 w(15).
  const uint16_t atStart = spatialSample(0, 7, 0, 60000, 0, 60000);
  const uint16_t atEnd = spatialSample(15, 7, 0, 60000, 0, 60000);
  EXPECT_NEAR(atStart, 60000 * kWindow[0], 2.0);
  EXPECT_NEAR(atEnd, 60000 * kWindow[15], 2.0);
  // And the previous column's tiles get w(16) and w(31).
  EXPECT_NEAR(spatialSample(0, 7, 60000, 0, 60000, 0), 60000 * kWindow[16], 2.0);
  EXPECT_NEAR(spatialSample(15, 7, 60000, 0, 60000, 0), 60000 * kWindow[31], 2.0);
  // Rows alike: y & 15 == 0 leans on the upper tile row.
  EXPECT_NEAR(spatialSample(7, 0, 60000, 60000, 0, 0), 60000 * kWindow[16], 2.0);
}

// ---------------------------------------------------------------- whole merge

TEST(ModelMergeFreq, SingleFrameComesBackEqualOrOneOrTwoLower) {
  struct Case { const char* what; int W, H; std::vector<uint16_t> frames; };
  const Case cases[] = {
      {"noise 97x75", 97, 75, synth::randomFrames(97, 75, 1, 21)},
      {"texture 64x64", 64, 64, synth::mosaic(synth::SceneParams{}, 64, 64, 0, 0)},
      {"flat 40x34", 40, 34, constantFrames(40, 34, 1, 1234)},
  };
  for (const Case& k : cases) {
    std::vector<uint16_t> out(k.frames.size());
    mergeFreq(k.frames.data(), k.W, k.H, 1, 0, 65535.0f, 1.87e-4f, 1.407005e-7f, 8192.0f, 0, 0, k.W, k.H, out.data());
    int histogram[3] = {};
    for (size_t i = 0; i < out.size(); ++i) {
      const int d = int(k.frames[i]) - int(out[i]);
      ASSERT_GE(d, 0) << k.what << " pixel " << i;
      ASSERT_LE(d, 2) << k.what << " pixel " << i;
      ++histogram[d];
    }
    EXPECT_GT(histogram[0], 0) << k.what;
  }
}

TEST(ModelMergeFreq, OutputDoesNotDependOnTheRequestedRectangle) {
  const int W = 97, H = 75, N = 3;
  const synth::Burst b = synth::makeBurst(synth::SceneParams{}, W, H, {0, 4, -6}, {0, -2, 8},
                                          synth::NoiseParams{1e-3, 1e-6, 65535.0, 9});
  // A wide rectangle around the frame, then smaller ones inside it, partly outside the frame.
  const int bx = -40, by = -36, bw = W + 80, bh = H + 72;
  std::vector<uint16_t> big(size_t(bw) * bh);
  mergeFreq(b.frames.data(), W, H, N, 1, 65535.0f, 1.87e-4f, 1.407005e-7f, 8192.0f, bx, by, bw, bh, big.data());
  struct Rect { int x, y, w, h; };
  for (Rect r : {Rect{-7, -3, 40, 20}, Rect{70, 60, 50, 30}, Rect{17, 33, 1, 1}, Rect{-40, 50, 33, 7}}) {
    std::vector<uint16_t> part(size_t(r.w) * r.h);
    mergeFreq(b.frames.data(), W, H, N, 1, 65535.0f, 1.87e-4f, 1.407005e-7f, 8192.0f, r.x, r.y, r.w, r.h, part.data());
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x)
        ASSERT_EQ(part[x + r.w * y], big[(r.x + x - bx) + bw * (r.y + y - by)]) << r.x + x << "," << r.y + y;
  }
}

TEST(ModelMergeFreq, MergingMovedCopiesReducesNoise) {
  const int W = 128, H = 96, N = 5;
  const synth::Burst b = synth::makeBurst(synth::SceneParams{}, W, H, {0, 6, -4, 10, -8}, {0, -2, 4, 6, -6},
                                          synth::NoiseParams{2e-4, 2e-6, 65535.0, 4});
  std::vector<uint16_t> out(size_t(W) * H);
  mergeFreq(b.frames.data(), W, H, N, 0, 65535.0f, 2e-4f, 2e-6f, 8192.0f, 0, 0, W, H, out.data());
  double errRef = 0, errMerged = 0;
  for (int y = 16; y < H - 16; ++y)
    for (int x = 16; x < W - 16; ++x) {
      const double t = b.truth[x + W * y];
      errRef += (b.frames[x + W * y] - t) * (b.frames[x + W * y] - t);
      errMerged += (out[x + W * y] - t) * (out[x + W * y] - t);
    }
  EXPECT_LT(errMerged, 0.5 * errRef);
}
