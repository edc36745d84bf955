// Scalar reference model of the burst merge `merge_freq`, written for clarity rather than speed.
// Every stage is a plain function so that tests can check it on its own, and the whole merge
// (`mergeFreq`) is assembled from them. All single-precision arithmetic lives in
// reference_model.cpp, which is compiled without contraction into fused multiply-adds and
// without fast-math, so every product, sum, quotient and square root is rounded on its own.
#pragma once

#include <cstdint>
#include <vector>

namespace refmodel {

// ---------------------------------------------------------------- input and mirror rule

// Interior mirror of coordinate c on an axis of `extent` samples (extent >= 2): the axis is
// reflected about its first and last sample without repeating them.
int mirror(int c, int extent);

// A stack of N planes of W x H 16-bit samples, row stride W, plane stride W * H.
struct Burst {
  const uint16_t* data = nullptr;
  int W = 0, H = 0, N = 0;
  // Sample of frame n at (x, y), both coordinates going through the mirror rule.
  uint16_t at(int x, int y, int n) const;
};

// ---------------------------------------------------------------- pyramid

// One frame of one pyramid level over the sample rectangle [x0, x0 + w) x [y0, y0 + h).
struct Plane {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  std::vector<uint16_t> v;
  uint16_t at(int x, int y) const;  // must lie inside the rectangle
};

extern const int32_t kPyramidKernel[5][5];  // [dy + 2][dx + 2], sums to 159

// layer_0 sample: the floor of the mean of the raw quad at (2x, 2y), mirrored reads.
uint16_t layer0At(const Burst& b, int x, int y, int n);
Plane layer0(const Burst& b, int n, int x0, int y0, int w, int h);
// One downsampling level (layer_1 from layer_0, layer_2 from layer_1): the 5 x 5 kernel sum
// around below(4x, 4y), shifted right by 8. `below` must cover [4x0 - 2, 4(x0 + w - 1) + 2].
Plane downsample(const Plane& below, int x0, int y0, int w, int h);

// ---------------------------------------------------------------- alignment

struct Offset {
  int16_t dx = 0, dy = 0;
  bool operator==(const Offset& o) const { return dx == o.dx && dy == o.dy; }
};

// The candidate scan: sad[dy + 4][dx + 4] for dx, dy in [-4, 3]; dy outer, dx inner, the first
// strictly smaller sum wins, starting from (0, 0) with 2^32 - 1.
Offset pickBest(const uint32_t sad[8][8]);
// SAD table of alignment tile (tx, ty) (16 x 16 samples at 8tx, 8ty) of `alt` against `ref`
// around centre (cx, cy).
void sadTable(const Plane& ref, const Plane& alt, int tx, int ty, int cx, int cy, uint32_t sad[8][8]);
// Search on one level: centre plus the best candidate.
Offset searchTile(const Plane& ref, const Plane& alt, int tx, int ty, int cx, int cy);
// Coarse tile of a fine alignment tile: (t - 1) >> 2.
inline int coarseTile(int t) { return (t - 1) >> 2; }
// Alignment tile used by merge tile t on an axis of `extent` raw pixels.
int alignmentTile(int t, int extent);

// Offsets of one level over the tiles [tx0, tx0 + tw) x [ty0, ty0 + th) of one frame.
struct AlignmentMap {
  int tx0 = 0, ty0 = 0, tw = 0, th = 0;
  std::vector<Offset> v;
  Offset at(int tx, int ty) const;
};

// Everything the alignment of one frame produced, pyramid included.
struct FrameAlignment {
  Plane layer0, layer1, layer2;
  AlignmentMap level2, level1, level0;
};

// Pyramid and alignment of every frame for the layer_0 alignment tiles [ax0, ax1] x [ay0, ay1];
// the coarse levels cover whatever tiles those refine.
std::vector<FrameAlignment> align(const Burst& b, int p1, int ax0, int ax1, int ay0, int ay1);

// ---------------------------------------------------------------- channel tiles and transform

// tile_normB.0 of merge tile (tx, ty), channel (px, py), frame n cut at `off` (layer_0 samples),
// each raw value times q; out[i + 16j].
void cutTile(const Burst& b, int n, int tx, int ty, int px, int py, Offset off, float q, float out[256]);

struct Cf {
  float re = 0.0f, im = 0.0f;
};

// Twiddle factors c(k), s(k) for the products k that occur (0, 1, 2, 3, 4, 6, 9).
float twiddleCos(int k);
float twiddleSin(int k);

// The 16-point transform D; sign -1 forward, +1 inverse. With `scale256` step 2 carries the
// factor 1/256 (the inverse's second pass).
void dft16(const Cf z[16], Cf Z[16], int sign, bool scale256);
// Forward tile transform (x pass over i, then y pass over j), unscaled; index u + 16v.
void forwardTile(const float re[256], const float im[256], float outRe[256], float outIm[256]);
// Inverse tile transform, 1/256 at the y pass' twiddle step; index i + 16j.
void inverseTile(const float re[256], const float im[256], float outRe[256], float outIm[256]);

// ---------------------------------------------------------------- noise estimate and merge

// x$3: root mean square of the reference tile, the sum grouped row by row as the pipeline does.
float tileRms(const float v[256]);
// noise_variance = p5 * (p4 + p3 * rms).
float noiseVariance(float p3, float p4, float p5, float rms);
// dft_aveB of one tile: re[n], im[n] are tile_dft of frame n (256 values each).
void mergeTile(const float* const* re, const float* const* im, int N, int p1, float sigma2,
               float outRe[256], float outIm[256]);

// ---------------------------------------------------------------- reassembly

extern const float kWindow[32];

// Truncation of a float to int32 as the processor does it: NaN and out-of-range give INT32_MIN.
int32_t truncToInt32(float v);
// merge_temporal_output of one merged channel sample v.
uint16_t temporalSample(float v, float p2);
// merge_spatial_output at a pixel with x & 15 == xr and y & 15 == yr, from the four covering
// tiles' merge_temporal_output values: v00 = (ty0, tx0), v01 = (ty0, tx1), v10 = (ty1, tx0),
// v11 = (ty1, tx1), where tx1 = x >> 4, tx0 = tx1 - 1 (likewise y).
uint16_t spatialSample(int xr, int yr, uint16_t v00, uint16_t v01, uint16_t v10, uint16_t v11);

// ---------------------------------------------------------------- whole merge

// Merged tiles of the range [tx0, tx1] x [ty0, ty1]: merge_temporal_output, 32 x 32 per tile,
// index X + 32(Y + 32((tx - tx0) + TX(ty - ty0))).
std::vector<uint16_t> mergeTemporal(const Burst& b, int p1, float p2, float p3, float p4, float p5,
                                    int tx0, int tx1, int ty0, int ty1);

// The whole merge over the output rectangle [x0, x0 + w) x [y0, y0 + h); `out` has row stride w.
// Requires W, H >= 2, N >= 1, 0 <= p1 < N, w, h >= 1.
void mergeFreq(const uint16_t* frames, int W, int H, int N, int p1, float p2, float p3, float p4,
               float p5, int x0, int y0, int w, int h, uint16_t* out);

}  // namespace refmodel
