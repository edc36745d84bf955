/*
 * Builds synthetic bursts by rendering a sum of plane waves once onto a canvas enlarged by the
 * largest shift, then copying a shifted window of it into each frame, optionally adding
 * signal-dependent Gaussian noise. Per-row work is split across threads by parallelRows. Each
 * noisy row seeds its own generator from (noise seed, frame, row), so the output does not depend
 * on the thread count. alignedMean undoes the known shifts to average the frames, and randomFrames
 * fills planes from a single generator.
 */
#include "synthetic_burst.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace synth {

namespace {

// Small, fast, deterministic generator (splitmix64), seeded per row so rows can be filled in parallel.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The top 53 bits scaled by 2^-53 give a double in [0, 1).
  double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
  double gauss() {
    // Box-Muller transform: u1 lies in (0, 1], so the log never sees zero.
    const double u1 = 1.0 - uniform(), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }
};

uint64_t mix(uint64_t a, uint64_t b, uint64_t c) {
  // Folds three keys into one seed and returns the second output of that generator.
  Rng r(a * 0x100000001B3ull ^ (b << 21) ^ (c << 42) ^ c);
  r.next();
  return r.next();
}

template <typename F>
void parallelRows(int rows, int threads, F&& body) {
  if (threads <= 0) threads = int(std::max(1u, std::thread::hardware_concurrency()));
  // Clamps to [1, rows]; with zero rows the one thread does nothing.
  threads = std::max(1, std::min(threads, rows));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      // Rows are interleaved: thread t takes rows t, t + threads, and so on.
      for (int y = t; y < rows; y += threads) body(y);
    });
  for (auto& th : pool) th.join();
}

// Plane waves sin(fx x + fy y + phase) = sin(fx x) cos(fy y + phase) + cos(fx x) sin(fy y + phase),
// evaluated from per-column and per-row tables.
struct Waves {
  int n = 0;
  std::vector<double> amp, fx, fy, phase;
  double ampSum = 0;

  explicit Waves(const SceneParams& p) : n(p.waves) {
    Rng r(mix(p.seed, 0xC0FFEE, 1));
    for (int k = 0; k < n; ++k) {
      // Wavelengths spread logarithmically from minWavelength to ~400 pixels.
      const double t = n > 1 ? double(k) / double(n - 1) : 0.0;
      // With minWavelength 8 and 24 waves, wave 0 gets about 8 × [0.85, 1.15) pixels and wave 23
      // about 400 × [0.85, 1.15).
      const double lambda = p.minWavelength * std::pow(400.0 / p.minWavelength, t) * (0.85 + 0.3 * r.uniform());
      const double angle = 6.283185307179586 * r.uniform();
      const double f = 6.283185307179586 / lambda;
      fx.push_back(f * std::cos(angle));
      fy.push_back(f * std::sin(angle));
      phase.push_back(6.283185307179586 * r.uniform());
      // Amplitude grows as lambda^0.6, so long waves dominate; ampSum bounds |s| in the canvas
      // loop.
      amp.push_back(std::pow(lambda, 0.6));
      ampSum += amp.back();
    }
  }
};

}  // namespace

std::vector<uint16_t> mosaic(const SceneParams& scene, int W, int H, int sx, int sy) {
  NoiseParams none;
  return makeBurst(scene, W, H, {sx}, {sy}, none, 1).frames;
}

Burst makeBurst(const SceneParams& scene, int W, int H, const std::vector<int>& shiftX,
                const std::vector<int>& shiftY, const NoiseParams& noise, int threads) {
  const Waves waves(scene);
  static const double kGain[2][2] = {{0.55, 1.0}, {1.0, 0.75}};  // [y & 1][x & 1]: R G / G B
  const double mid = 0.5 * (scene.lo + scene.hi), half = 0.5 * (scene.hi - scene.lo);

  Burst b;
  b.W = W;
  b.H = H;
  b.N = int(shiftX.size());
  b.shiftX = shiftX;
  b.shiftY = shiftY;
  b.frames.resize(size_t(W) * size_t(H) * size_t(b.N));
  b.truth.resize(size_t(W) * size_t(H));

  // Scene coordinates span all frames: [-maxShift, W + maxShift).
  int margin = 0;
  // The margin is the largest absolute shift, which keeps every frame's window inside the canvas.
  for (int n = 0; n < b.N; ++n) margin = std::max({margin, std::abs(shiftX[size_t(n)]), std::abs(shiftY[size_t(n)])});
  const int CW = W + 2 * margin, CH = H + 2 * margin;
  std::vector<double> colSin(size_t(waves.n) * CW), colCos(size_t(waves.n) * CW);
  for (int k = 0; k < waves.n; ++k)
    for (int x = 0; x < CW; ++x) {
      colSin[size_t(k) * CW + x] = std::sin(waves.fx[size_t(k)] * (x - margin));
      colCos[size_t(k) * CW + x] = std::cos(waves.fx[size_t(k)] * (x - margin));
    }
  std::vector<uint16_t> canvas(size_t(CW) * size_t(CH));
  parallelRows(CH, threads, [&](int cy) {
    std::vector<double> rs(size_t(waves.n)), rc(size_t(waves.n));
    for (int k = 0; k < waves.n; ++k) {
      const double a = waves.fy[size_t(k)] * (cy - margin) + waves.phase[size_t(k)];
      // rs and rc hold the row factors of the angle-sum identity, so the inner sum gives
      // amp·sin(fx x + fy y + phase).
      rs[size_t(k)] = std::cos(a) * waves.amp[size_t(k)];
      rc[size_t(k)] = std::sin(a) * waves.amp[size_t(k)];
    }
    for (int cx = 0; cx < CW; ++cx) {
      double s = 0;
      for (int k = 0; k < waves.n; ++k) s += colSin[size_t(k) * CW + cx] * rs[size_t(k)] + colCos[size_t(k) * CW + cx] * rc[size_t(k)];
      // Gentle contrast curve keeps the sum inside [lo, hi] without flat clipping.
      const double v = mid + half * std::tanh(3.2 * s / waves.ampSum);
      // The gain is indexed by scene coordinate, so the colour pattern moves with the scene; a
      // frame shifted by an odd amount sees the gains swapped.
      const double g = kGain[(cy - margin) & 1][(cx - margin) & 1];
      canvas[size_t(cx) + size_t(CW) * cy] = uint16_t(std::lround(std::clamp(v * g, 0.0, 65535.0)));
    }
  });

  for (int y = 0; y < H; ++y)
    std::copy_n(&canvas[size_t(margin) + size_t(CW) * (y + margin)], W, &b.truth[size_t(W) * y]);

  const bool noisy = noise.a > 0 || noise.b > 0;
  for (int n = 0; n < b.N; ++n) {
    const int sx = shiftX[size_t(n)], sy = shiftY[size_t(n)];
    uint16_t* plane = &b.frames[size_t(W) * size_t(H) * size_t(n)];
    parallelRows(H, threads, [&](int y) {
      // Frame pixel (x, y) reads scene position (x - sx, y - sy), offset by margin into the
      // canvas.
      const uint16_t* src = &canvas[size_t(margin - sx) + size_t(CW) * (y - sy + margin)];
      uint16_t* dst = &plane[size_t(W) * y];
      if (!noisy) {
        std::copy_n(src, W, dst);
        return;
      }
      Rng r(mix(noise.seed, uint64_t(n), uint64_t(y)));
      for (int x = 0; x < W; ++x) {
        // Noise is computed on the normalised signal; a negative variance is clamped to zero
        // before the square root.
        const double s = src[x] / noise.white;
        const double sd = std::sqrt(std::max(0.0, noise.a * s + noise.b));
        const double v = (s + sd * r.gauss()) * noise.white;
        dst[x] = uint16_t(std::lround(std::clamp(v, 0.0, noise.white)));
      }
    });
  }
  return b;
}

std::vector<float> alignedMean(const Burst& b, int threads) {
  const int W = b.W, H = b.H;
  std::vector<float> mean(size_t(W) * size_t(H));
  const size_t plane = size_t(W) * size_t(H);
  parallelRows(H, threads, [&](int y) {
    float* sum = &mean[size_t(W) * y];
    std::vector<uint8_t> count(size_t(W), 0);
    for (int n = 0; n < b.N; ++n) {
      const int sx = b.shiftX[size_t(n)], fy = y + b.shiftY[size_t(n)];
      if (fy < 0 || fy >= H) continue;
      // Columns whose shifted sample lies inside the frame.
      const int x0 = std::max(0, -sx), x1 = std::min(W, W - sx);
      const uint16_t* row = &b.frames[plane * size_t(n) + size_t(W) * size_t(fy)];
      for (int x = x0; x < x1; ++x) {
        sum[x] += float(row[x + sx]);
        count[size_t(x)]++;
      }
    }
    // Pixels seen by no frame are set to 0.
    for (int x = 0; x < W; ++x) sum[x] = count[size_t(x)] ? sum[x] / float(count[size_t(x)]) : 0.0f;
  });
  return mean;
}

std::vector<uint16_t> randomFrames(int W, int H, int N, uint32_t seed) {
  std::vector<uint16_t> v(size_t(W) * size_t(H) * size_t(N));
  Rng r(mix(seed, 0xBEEF, 3));
  // Each sample takes the top 16 bits of one generator output.
  for (auto& s : v) s = uint16_t(r.next() >> 48);
  return v;
}

}  // namespace synth
