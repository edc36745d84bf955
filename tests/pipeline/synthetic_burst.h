// Synthetic bursts for the merge tests and the merge benchmark: a smooth but detailed scene
// sampled as a Bayer mosaic, frames moved by known whole-pixel shifts, optional noise.
#pragma once

#include <cstdint>
#include <vector>

namespace synth {

// A smooth, non-repeating scene: a sum of plane waves of incommensurate frequencies, with
// wavelengths from `minWavelength` to a few hundred raw pixels, taking values in [lo, hi].
struct SceneParams {
  uint32_t seed = 1;
  double lo = 4000.0, hi = 60000.0;
  double minWavelength = 8.0;
  int waves = 24;
};

// Frame geometry and content of a burst; planes are W x H, row stride W, plane stride W * H.
struct Burst {
  int W = 0, H = 0, N = 0;
  std::vector<int> shiftX, shiftY;  // frame n shows the truth moved by (shiftX[n], shiftY[n])
  std::vector<uint16_t> truth;      // noise-free reference frame (shift 0, 0)
  std::vector<uint16_t> frames;     // N planes
};

// Noise in units of the white level: a sample of normalised signal s gets variance a * s + b
// (the signal-dependent shot term and the constant read term of a Poisson-Gaussian model, the
// shot term drawn in its normal approximation), then is rounded and clipped to [0, white].
struct NoiseParams {
  double a = 0.0, b = 0.0;
  double white = 65535.0;
  uint32_t seed = 7;
};

// Noise-free mosaic of W x H whose pixel (x, y) is the scene at (x - sx, y - sy), each Bayer
// position scaled by its own gain so that the mosaic carries a colour pattern.
std::vector<uint16_t> mosaic(const SceneParams& scene, int W, int H, int sx, int sy);

// A burst of shifted copies of one scene; frame 0 conventionally has shift (0, 0). Noise is added
// when noise.a or noise.b is positive. Uses `threads` worker threads (0: all processors).
Burst makeBurst(const SceneParams& scene, int W, int H, const std::vector<int>& shiftX,
                const std::vector<int>& shiftY, const NoiseParams& noise, int threads = 0);

// The plain mean of the burst's frames aligned by their known shifts: pixel (x, y) averages the
// samples of every frame that sees it (frame n at (x + shiftX[n], y + shiftY[n])). The ideal
// denoising of a static scene, and the merge benchmark's yardstick of speed. W x H values, row
// stride W; `threads` as for makeBurst.
std::vector<float> alignedMean(const Burst& b, int threads = 0);

// N planes of uniformly random 16-bit samples.
std::vector<uint16_t> randomFrames(int W, int H, int N, uint32_t seed);

}  // namespace synth
