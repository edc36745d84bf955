/*
 * Shared helpers for the pipeline tests. runMerge calls merge_freq with the default noise model,
 * and randomFrames and texture build input frames. mirror computes the source pixel that expected
 * values are read from, and RawBuffer hand-builds halide_buffer_t descriptors whose layout a test
 * controls.
 */
#pragma once

#include "merge_freq.h"
#include "pipeline_runtime.h"
#include "pipeline/noise_model.h"

#include <HalideBuffer.h>
#include <HalideRuntime.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

namespace pipeline_test {

// A raw halide_buffer_t whose every field the test chooses (minimums, strides, type, host).
struct RawBuffer {
    halide_buffer_t buf{};
    std::array<halide_dimension_t, 3> dims{};

    // Each dimension: {min, extent, stride}.
    RawBuffer(void *host, std::initializer_list<std::array<int32_t, 3>> shape,
              halide_type_t type = halide_type_of<uint16_t>()) {
        // d counts the shape entries and becomes the buffer's dimension count, so shape may hold
        // at most three entries, the size of dims.
        int d = 0;
        for (const auto &s : shape) {
            dims[d].min = s[0];
            dims[d].extent = s[1];
            dims[d].stride = s[2];
            d++;
        }
        buf.host = static_cast<uint8_t *>(host);
        buf.type = type;
        buf.dimensions = d;
        buf.dim = dims.data();
    }
    halide_buffer_t *get() { return &buf; }
};

// Default noise model of the job engine.
constexpr float kWhite = 65535.0f;
constexpr float kNoiseA = kDefaultNoiseA;
constexpr float kNoiseB = kDefaultNoiseB;
constexpr float kNoiseScale = 8192.0f;

inline int runMerge(Halide::Runtime::Buffer<uint16_t> &in, Halide::Runtime::Buffer<uint16_t> &out, int ref = 0,
                    float p5 = kNoiseScale, float p3 = kNoiseA, float p4 = kNoiseB) {
    // The white level is always kWhite. The parameters are taken in the order p5, p3, p4 but
    // passed in the order p3, p4, p5.
    return merge_freq(in.raw_buffer(), ref, kWhite, p3, p4, p5, out.raw_buffer());
}

inline Halide::Runtime::Buffer<uint16_t> randomFrames(int w, int h, int n, uint32_t seed) {
    Halide::Runtime::Buffer<uint16_t> in(w, h, n);
    // A fixed seed makes each call with the same seed and size return the same frames.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(0, 65535);
    in.for_each_value([&](uint16_t &v) { v = static_cast<uint16_t>(dist(rng)); });
    return in;
}

// A smooth, non-repeating texture of raw coordinates.
inline uint16_t texture(int x, int y) {
    // The amplitudes sum to 24000 around 30000, so v stays within [6000, 54000] and fits uint16_t.
    double v = 30000.0 + 9000.0 * std::sin(0.071 * x + 0.023 * y) + 7000.0 * std::cos(0.037 * y - 0.052 * x + 1.3) +
               5000.0 * std::sin(0.0091 * x + 0.0209 * y + 0.4) + 3000.0 * std::cos(0.0031 * x * y / 8.0);
    return static_cast<uint16_t>(std::lround(v));
}

// The interior-mirror rule over [0, e).
inline int mirror(int c, int e) {
    // Reflects with period p without repeating the edge sample. For example, e = 10, c = -1 gives
    // r = 17, d = 8 and returns 1, and c = 10 returns 8.
    int p = 2 * (e - 1);
    int r = ((c % p) + p) % p;
    int d = r - (e - 1);
    return (e - 1) - (d < 0 ? -d : d);
}

}  // namespace pipeline_test
