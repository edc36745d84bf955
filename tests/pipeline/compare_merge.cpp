// The compiled merge_freq against the scalar reference model, bit for bit on every output pixel.
#include <gtest/gtest.h>

#include <HalideBuffer.h>

#include <sstream>
#include <string>
#include <vector>

#include "merge_freq.h"
#include "pipeline/noise_model.h"
#include "pipeline/pipeline_runtime.h"
#include "reference_model.h"
#include "synthetic_burst.h"

namespace {

// Each value selects one branch of makeFrames; the Noise case uses random frames and ignores the
// per-frame shifts, while the other cases build a shifted synthetic burst.
enum class Content { Noise, Texture, NoisyTexture, DarkCorner, LocalMotion };

// One test parameter: a W x H frame size, one shift pair per frame (their count is the frame count
// N), p1 to p5 passed unchanged to both merge_freq and the model, and an output rectangle that may
// lie partly or wholly outside the frame.
struct Case {
  std::string name;
  int W, H;
  Content content;
  std::vector<int> shiftX, shiftY;  // one per frame; N = their count
  int p1;
  float p2, p3, p4, p5;
  int x0, y0, w, h;  // output rectangle
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Returns N frames of W x H samples with x fastest, then y, then frame, which is the layout the
// test's three-dimensional input buffer wraps.
std::vector<uint16_t> makeFrames(const Case& c) {
  const int N = int(c.shiftX.size());
  const synth::SceneParams scene;
  switch (c.content) {
    case Content::Noise:
      // The shifts play no part here; the fixed seed makes every run see the same frames.
      return synth::randomFrames(c.W, c.H, N, 17);
    case Content::Texture:
      return synth::makeBurst(scene, c.W, c.H, c.shiftX, c.shiftY, synth::NoiseParams{}, 2).frames;
    case Content::NoisyTexture:
      return synth::makeBurst(scene, c.W, c.H, c.shiftX, c.shiftY, synth::NoiseParams{1.5e-3, 2e-6, 65535.0, 5}, 2)
          .frames;
    case Content::DarkCorner: {
      // Noisy texture with an all-zero corner: with p4 = 0 its tiles have zero noise variance,
      // so their coefficients become not-a-number and the pixels 0.
      std::vector<uint16_t> f =
          synth::makeBurst(scene, c.W, c.H, c.shiftX, c.shiftY, synth::NoiseParams{1.5e-3, 2e-6, 65535.0, 6}, 2)
              .frames;
      // The index x + W * (y + H * n) zeroes the top-left W/2 x H/2 quarter of every frame; for
      // the 96 x 64 case that is a 48 x 32 corner.
      for (int n = 0; n < N; ++n)
        for (int y = 0; y < c.H / 2; ++y)
          for (int x = 0; x < c.W / 2; ++x) f[size_t(x) + size_t(c.W) * (y + size_t(c.H) * n)] = 0;
      return f;
    }
    case Content::LocalMotion: {
      // A patch of other content in every frame but the first, at a place that moves from
      // frame to frame: tiles disagree with the reference and align to their own offsets.
      std::vector<uint16_t> f =
          synth::makeBurst(scene, c.W, c.H, c.shiftX, c.shiftY, synth::NoiseParams{1.5e-3, 2e-6, 65535.0, 8}, 2)
              .frames;
      synth::SceneParams other;
      other.seed = 99;
      other.minWavelength = 4.0;
      const std::vector<uint16_t> patch = synth::mosaic(other, c.W, c.H, 0, 0);
      // Frame 0 is left as it is; frame n gets rows 20+6n to 69+6n and columns 30+10n to 89+10n,
      // clipped to the frame, so for n = 1 that is rows 26 to 75 and columns 40 to 99; the patch
      // is read at the same coordinates from the other scene.
      for (int n = 1; n < N; ++n)
        for (int y = 20 + 6 * n; y < 70 + 6 * n && y < c.H; ++y)
          for (int x = 30 + 10 * n; x < 90 + 10 * n && x < c.W; ++x)
            f[size_t(x) + size_t(c.W) * (y + size_t(c.H) * n)] = patch[size_t(x) + size_t(c.W) * y];
      return f;
    }
  }
  // Only reached for a value outside the enum; it keeps the function from ending without a return.
  return {};
}

// The handler is installed once for the suite, so a failing call's text can be read back through
// lastError.
class CompareWithModel : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { pipeline::installErrorHandler(); }
};

TEST_P(CompareWithModel, OutputIsBitIdentical) {
  const Case& c = GetParam();
  const int N = int(c.shiftX.size());
  std::vector<uint16_t> frames = makeFrames(c);

  // The buffer wraps the vector's memory rather than owning it, so `frames` must outlive the call
  // and is the same data the model reads.
  Halide::Runtime::Buffer<uint16_t> input(frames.data(), c.W, c.H, N);
  // The output's minimum is moved to (x0, y0), so the pipeline computes exactly the case's
  // rectangle in frame coordinates.
  Halide::Runtime::Buffer<uint16_t> output(c.w, c.h);
  output.set_min(c.x0, c.y0);
  // A pixel that the pipeline never writes keeps this value and shows up as a mismatch unless the
  // model happens to produce it too.
  output.fill(0xABCD);
  // Clearing first means any text reported after the call comes from this call only.
  pipeline::clearLastError();
  const int rc = merge_freq(input.raw_buffer(), c.p1, c.p2, c.p3, c.p4, c.p5, output.raw_buffer());
  ASSERT_EQ(rc, 0) << pipeline::lastError();

  // The model writes a dense w x h array indexed from zero, while the pipeline's output is indexed
  // in frame coordinates; the comparison below offsets by (x0, y0).
  std::vector<uint16_t> expected(size_t(c.w) * c.h);
  refmodel::mergeFreq(frames.data(), c.W, c.H, N, c.p1, c.p2, c.p3, c.p4, c.p5, c.x0, c.y0, c.w, c.h,
                      expected.data());

  int mismatches = 0;
  std::ostringstream first;
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x) {
      const uint16_t got = output(c.x0 + x, c.y0 + y), want = expected[size_t(x) + size_t(c.w) * y];
      // Every differing pixel is counted, but only the first eight are described, because the
      // post-increment is compared before it takes effect.
      if (got != want && mismatches++ < 8)
        first << " (" << c.x0 + x << "," << c.y0 + y << "): pipeline " << got << " model " << want << ";";
    }
  }
  EXPECT_EQ(mismatches, 0) << "first differences:" << first.str();
}

// kMul is passed as p5; the cases that set their own noise values override kA and kB in p3 and p4.
constexpr float kWhite = 65535.0f, kA = kDefaultNoiseA, kB = kDefaultNoiseB, kMul = 8192.0f;

// Every case keeps the model's runtime small: the whole group runs in a few seconds.
const Case kCases[] = {
    {"Noise97x75", 97, 75, Content::Noise, {0, 0}, {0, 0}, 0, kWhite, kA, kB, kMul, 0, 0, 97, 75},
    {"Noise64x64FiveFrames", 64, 64, Content::Noise, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 0, kWhite, kA, kB, kMul,
     0, 0, 64, 64},
    {"TextureOneFrame", 97, 75, Content::Texture, {0}, {0}, 0, kWhite, kA, kB, kMul, 0, 0, 97, 75},
    {"TextureMovedTwoFrames", 128, 96, Content::Texture, {0, 10}, {0, -6}, 0, kWhite, kA, kB, kMul, 0, 0, 128, 96},
    {"NoisyTextureMovedFiveFrames", 160, 128, Content::NoisyTexture, {0, 6, -4, 12, -8}, {0, -2, 4, 6, -10}, 0,
     kWhite, 1.5e-3f, 2e-6f, kMul, 0, 0, 160, 128},
    {"NoisyTextureSixteenFrames", 64, 64, Content::NoisyTexture,
     {0, 2, -2, 4, -4, 6, -6, 8, -8, 10, -10, 12, -12, 14, -14, 16},
     {0, -2, 2, -4, 4, -6, 6, -8, 8, -10, 10, -12, 12, -14, 14, -16}, 0, kWhite, 1.5e-3f, 2e-6f, kMul, 0, 0, 64, 64},
    {"ReferenceIsFrameTwo", 97, 75, Content::NoisyTexture, {4, -6, 0}, {2, 8, 0}, 2, kWhite, 1.5e-3f, 2e-6f, kMul,
     0, 0, 97, 75},
    {"Wide1000x333", 1000, 333, Content::NoisyTexture, {0, -12}, {0, 8}, 0, kWhite, 1.5e-3f, 2e-6f, kMul, 0, 0,
     1000, 333},
    {"ShiftsNearTheSearchLimits", 320, 256, Content::NoisyTexture, {0, 120, -160, 200}, {0, -90, 60, -40}, 0,
     kWhite, 1.5e-3f, 2e-6f, kMul, 0, 0, 320, 256},
    {"LocalMotion", 160, 128, Content::LocalMotion, {0, 4, -2, 6}, {0, 2, -4, -2}, 0, kWhite, 1.5e-3f, 2e-6f, kMul,
     0, 0, 160, 128},
    {"RectangleOverTopLeftCorner", 97, 75, Content::NoisyTexture, {0, 6, -4}, {0, 4, -2}, 0, kWhite, 1.5e-3f, 2e-6f,
     kMul, -20, -13, 61, 40},
    {"RectangleOverBottomRightCorner", 97, 75, Content::NoisyTexture, {0, 6, -4}, {0, 4, -2}, 1, kWhite, 1.5e-3f,
     2e-6f, kMul, 70, 50, 45, 41},
    {"RectangleExactly32Wide", 64, 64, Content::Noise, {0, 0}, {0, 0}, 0, kWhite, kA, kB, kMul, 17, 5, 32, 9},
    {"RectangleOutsideTheFrame", 64, 48, Content::NoisyTexture, {0, 2}, {0, 2}, 0, kWhite, 1.5e-3f, 2e-6f, kMul,
     -100, 60, 40, 20},
    {"TinyFrame2x2", 2, 2, Content::Noise, {0, 0}, {0, 0}, 1, kWhite, kA, kB, kMul, 0, 0, 32, 2},
    {"TwelveBitWhiteLevel", 97, 75, Content::Noise, {0, 0, 0}, {0, 0, 0}, 0, 4095.0f, kA, kB, kMul, 0, 0, 97, 75},
    {"ZeroVarianceTiles", 96, 64, Content::DarkCorner, {0, 2}, {0, -2}, 0, kWhite, kA, 0.0f, kMul, 0, 0, 96, 64},
    {"SmallNoiseMultiplier", 97, 75, Content::NoisyTexture, {0, 2, 4}, {0, 2, 4}, 0, kWhite, 1.5e-3f, 2e-6f, 0.5f,
     0, 0, 97, 75},
};

// Test names come from each case's name, so names must stay unique and be valid gtest name
// characters.
INSTANTIATE_TEST_SUITE_P(Bursts, CompareWithModel, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
