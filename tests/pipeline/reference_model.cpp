// Scalar reference model of `merge_freq`. Compiled with -ffp-contract=off and without fast-math:
// each float expression below is written so that every operation is rounded on its own, in the
// order the pipeline fixes.
#include "reference_model.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace refmodel {

// ---------------------------------------------------------------- input and mirror rule

int mirror(int c, int extent) {
  // Reflects c into [0, extent-1] without repeating the edge sample, so the pattern repeats every
  // 2*(extent-1). For example, with extent 5 the period is 8: c = -1 gives r = 7 and returns 1,
  // and c = 5 returns 3. The assert matters because an extent of 1 would make the period 0 and the
  // modulo would divide by zero.
  assert(extent >= 2);
  const int last = extent - 1;
  const int period = 2 * last;
  int r = c % period;
  if (r < 0) r += period;
  return last - std::abs(r - last);
}

// Mirrors x and y but not n. Frames are stored W*H apart, with x varying fastest, then y.
uint16_t Burst::at(int x, int y, int n) const {
  const size_t mx = size_t(mirror(x, W));
  const size_t my = size_t(mirror(y, H));
  return data[mx + size_t(W) * (my + size_t(H) * size_t(n))];
}

// ---------------------------------------------------------------- pyramid

uint16_t Plane::at(int x, int y) const {
  // A Plane holds a w x h window whose corner is at (x0, y0), so any caller must keep its
  // coordinates inside that window.
  assert(x >= x0 && x < x0 + w && y >= y0 && y < y0 + h);
  return v[size_t(x - x0) + size_t(w) * size_t(y - y0)];
}

// The weights sum to 159. downsample shifts the weighted sum right by 8, so a flat input of 256
// comes out as 159.
const int32_t kPyramidKernel[5][5] = {
    {2, 4, 5, 4, 2}, {4, 9, 12, 9, 4}, {5, 12, 15, 12, 5}, {4, 9, 12, 9, 4}, {2, 4, 5, 4, 2}};

// Truncating 2x2 box average of the burst. For example, samples 1, 2, 3 and 4 sum to 10, which
// gives 2. Four 16-bit values always fit in uint32.
uint16_t layer0At(const Burst& b, int x, int y, int n) {
  const uint32_t s = uint32_t(b.at(2 * x, 2 * y, n)) + b.at(2 * x + 1, 2 * y, n) +
                     b.at(2 * x, 2 * y + 1, n) + b.at(2 * x + 1, 2 * y + 1, n);
  return uint16_t(s >> 2);
}

// Coordinates in layer 0 are half those of the burst, so layer-0 offsets are doubled again in
// cutTile.
Plane layer0(const Burst& b, int n, int x0, int y0, int w, int h) {
  Plane p{x0, y0, w, h, std::vector<uint16_t>(size_t(w) * size_t(h))};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.v[size_t(x) + size_t(w) * y] = layer0At(b, x0 + x, y0 + y, n);
  return p;
}

// Output sample x is centred on sample 4x below and reads 5x5 around it. below must therefore
// cover [4*x0-2, 4*(x0+w-1)+2], which is the range kernelReads gives.
Plane downsample(const Plane& below, int x0, int y0, int w, int h) {
  Plane p{x0, y0, w, h, std::vector<uint16_t>(size_t(w) * size_t(h))};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int cx = 4 * (x0 + x), cy = 4 * (y0 + y);
      uint32_t s = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          s += uint32_t(kPyramidKernel[dy + 2][dx + 2]) * below.at(cx + dx, cy + dy);
      p.v[size_t(x) + size_t(w) * y] = uint16_t((s >> 8) & 0xFFFFu);
    }
  }
  return p;
}

// ---------------------------------------------------------------- alignment

Offset pickBest(const uint32_t sad[8][8]) {
  // Scans dy in the outer loop and dx in the inner one with a strict <, so on ties the first
  // candidate wins: smallest dy, then smallest dx. If every entry equals UINT32_MAX, it returns
  // (0, 0).
  uint32_t best = std::numeric_limits<uint32_t>::max();
  int bdx = 0, bdy = 0;
  for (int dy = -4; dy <= 3; ++dy) {
    for (int dx = -4; dx <= 3; ++dx) {
      if (sad[dy + 4][dx + 4] < best) {
        best = sad[dy + 4][dx + 4];
        bdx = dx;
        bdy = dy;
      }
    }
  }
  return Offset{int16_t(bdx), int16_t(bdy)};
}

// The 16x16 window of tile tx starts at sample 8*tx, so neighbouring tiles overlap by half. alt is
// read from 8*tx+cx-4 to 8*tx+15+cx+3, which is the span searchReads describes.
void sadTable(const Plane& ref, const Plane& alt, int tx, int ty, int cx, int cy, uint32_t sad[8][8]) {
  for (int dy = -4; dy <= 3; ++dy) {
    for (int dx = -4; dx <= 3; ++dx) {
      uint32_t s = 0;
      for (int j = 0; j < 16; ++j) {
        for (int i = 0; i < 16; ++i) {
          const int x = 8 * tx + i, y = 8 * ty + j;
          const int32_t d = int32_t(ref.at(x, y)) - int32_t(alt.at(x + cx + dx, y + cy + dy));
          s += uint32_t(d < 0 ? -d : d);
        }
      }
      sad[dy + 4][dx + 4] = s;
    }
  }
}

// Turns the best candidate, which is relative to the centre, into an absolute offset.
Offset searchTile(const Plane& ref, const Plane& alt, int tx, int ty, int cx, int cy) {
  uint32_t sad[8][8];
  sadTable(ref, alt, tx, ty, cx, cy, sad);
  const Offset best = pickBest(sad);
  return Offset{int16_t(cx + best.dx), int16_t(cy + best.dy)};
}

// Clamps a tile index to [0, (extent>>4)-2]. For example, extent 100 gives [0, 4], so tile -1 maps
// to 0 and tile 7 maps to 4. When extent < 32 the upper bound is negative and every tile maps to
// 0.
int alignmentTile(int t, int extent) { return std::max(std::min(t, (extent >> 4) - 2), 0); }

Offset AlignmentMap::at(int tx, int ty) const {
  assert(tx >= tx0 && tx < tx0 + tw && ty >= ty0 && ty < ty0 + th);
  return v[size_t(tx - tx0) + size_t(tw) * size_t(ty - ty0)];
}

namespace {

struct Range {
  int lo, hi;  // inclusive
};

// Returns the hull of the two ranges, even when they do not touch.
Range unite(Range a, Range b) { return Range{std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; }

// Samples of a level that the search over tiles r reads, for candidate offsets [oLo, oHi].
Range searchReads(Range r, int oLo, int oHi) { return Range{8 * r.lo + oLo, 8 * r.hi + 15 + oHi}; }

// Samples of the level below that a downsampled range needs.
Range kernelReads(Range r) { return Range{4 * r.lo - 2, 4 * r.hi + 2}; }

int clampTo(int v, int lo, int hi) { return std::max(std::min(v, hi), lo); }

// One refined level: coarse offsets clamped to [lo, hi], scaled by 4, searched again.
AlignmentMap refine(const Plane& ref, const Plane& alt, const AlignmentMap& coarse, Range tx, Range ty,
                    int lo, int hi) {
  // A coarse map with tw == 0 means there is no coarser level, so the search is centred at (0, 0).
  // Clamping before the scale by 4 bounds the reach. At level 1, [-4, 3]*4 plus the search's -4..3
  // gives -20..15. At level 0, [-20, 15]*4 plus -4..3 gives -84..63. These are the bounds align
  // passes to searchReads.
  AlignmentMap m{tx.lo, ty.lo, tx.hi - tx.lo + 1, ty.hi - ty.lo + 1, {}};
  m.v.resize(size_t(m.tw) * size_t(m.th));
  for (int y = ty.lo; y <= ty.hi; ++y) {
    for (int x = tx.lo; x <= tx.hi; ++x) {
      int cx = 0, cy = 0;
      if (coarse.tw > 0) {
        const Offset c = coarse.at(coarseTile(x), coarseTile(y));
        cx = 4 * clampTo(c.dx, lo, hi);
        cy = 4 * clampTo(c.dy, lo, hi);
      }
      m.v[size_t(x - tx.lo) + size_t(m.tw) * size_t(y - ty.lo)] = searchTile(ref, alt, x, y, cx, cy);
    }
  }
  return m;
}

}  // namespace

// Every frame's pyramid is built before any search, because each refine reads the reference
// frame's planes. The reference frame is also aligned against itself.
std::vector<FrameAlignment> align(const Burst& b, int p1, int ax0, int ax1, int ay0, int ay1) {
  // Tiles of each level.
  const Range t0x{ax0, ax1}, t0y{ay0, ay1};
  const Range t1x{coarseTile(ax0), coarseTile(ax1)}, t1y{coarseTile(ay0), coarseTile(ay1)};
  const Range t2x{coarseTile(t1x.lo), coarseTile(t1x.hi)}, t2y{coarseTile(t1y.lo), coarseTile(t1y.hi)};
  // Samples of each level: what its own search reads and what the level above is made from.
  const Range r2x = searchReads(t2x, -4, 3), r2y = searchReads(t2y, -4, 3);
  // Each plane must cover both its own search and the samples the level above is downsampled from,
  // hence the union.
  const Range r1x = unite(searchReads(t1x, -20, 15), kernelReads(r2x));
  const Range r1y = unite(searchReads(t1y, -20, 15), kernelReads(r2y));
  const Range r0x = unite(searchReads(t0x, -84, 63), kernelReads(r1x));
  const Range r0y = unite(searchReads(t0y, -84, 63), kernelReads(r1y));

  std::vector<FrameAlignment> out(size_t(b.N));
  for (int n = 0; n < b.N; ++n) {
    FrameAlignment& f = out[size_t(n)];
    f.layer0 = layer0(b, n, r0x.lo, r0y.lo, r0x.hi - r0x.lo + 1, r0y.hi - r0y.lo + 1);
    f.layer1 = downsample(f.layer0, r1x.lo, r1y.lo, r1x.hi - r1x.lo + 1, r1y.hi - r1y.lo + 1);
    f.layer2 = downsample(f.layer1, r2x.lo, r2y.lo, r2x.hi - r2x.lo + 1, r2y.hi - r2y.lo + 1);
  }
  // out is not resized after this point, so this reference into it stays valid.
  const FrameAlignment& ref = out[size_t(p1)];
  for (int n = 0; n < b.N; ++n) {
    FrameAlignment& f = out[size_t(n)];
    f.level2 = refine(ref.layer2, f.layer2, AlignmentMap{}, t2x, t2y, 0, 0);
    f.level1 = refine(ref.layer1, f.layer1, f.level2, t1x, t1y, -4, 3);
    f.level0 = refine(ref.layer0, f.layer0, f.level1, t0x, t0y, -20, 15);
  }
  return out;
}

// ---------------------------------------------------------------- channel tiles and transform

void cutTile(const Burst& b, int n, int tx, int ty, int px, int py, Offset off, float q, float out[256]) {
  // Reads every other burst sample starting at parity (px, py), so one channel's 16x16 tile spans
  // 32x32 burst samples and tiles step by 16. The offset is doubled because layer 0 is half
  // resolution.
  for (int j = 0; j < 16; ++j) {
    for (int i = 0; i < 16; ++i) {
      const int X = 16 * tx + 2 * off.dx + 2 * i + px;
      const int Y = 16 * ty + 2 * off.dy + 2 * j + py;
      out[i + 16 * j] = float(b.at(X, Y, n)) * q;
    }
  }
}

namespace {

// cos(2 pi k / 16) and sin(2 pi k / 16) in single precision, for k = 0 .. 9 (only 0, 1, 2, 3, 4,
// 6 and 9 are used). c(4) is the single-precision cosine of the single-precision pi/2.
const float kCos[10] = {1.0f, 0.923879504f, 0.707106769f, 0.382683426f, -4.37113883e-08f,
                        0.0f, -0.707106769f, 0.0f, 0.0f, -0.923879504f};
// The indices come from r*k1 in dft16, with r from 1 to 3 and k1 from 0 to 3.
const float kSin[10] = {0.0f, 0.382683456f, 0.707106769f, 0.923879504f, 1.0f,
                        0.0f, 0.707106769f, 0.0f, 0.0f, -0.382683426f};

Cf add(Cf a, Cf b) { return Cf{a.re + b.re, a.im + b.im}; }
Cf sub(Cf a, Cf b) { return Cf{a.re - b.re, a.im - b.im}; }

// Multiplication by sign * sqrt(-1), exact.
Cf rho(Cf a, int sign) { return sign < 0 ? Cf{a.im, -a.re} : Cf{-a.im, a.re}; }

// Radix-4 butterfly. With sign -1, y[1] = (a0-a2) - sqrt(-1)(a1-a3), which is the forward 4-point
// DFT; with sign +1 the rotation flips.
void dft4(Cf a0, Cf a1, Cf a2, Cf a3, int sign, Cf y[4]) {
  const Cf t0 = add(a0, a2), t1 = sub(a0, a2), t2 = add(a1, a3), t3 = sub(a1, a3);
  const Cf r = rho(t3, sign);
  y[0] = add(t0, t2);
  y[1] = add(t1, r);
  y[2] = sub(t0, t2);
  y[3] = sub(t1, r);
}

// (a, b) * (c + sqrt(-1) s): four rounded products, two rounded sums.
Cf rotate(Cf a, float c, float s) {
  // Each product is rounded separately before the two sums.
  const float ac = a.re * c;
  const float bs = a.im * s;
  const float as = a.re * s;
  const float bc = a.im * c;
  return Cf{ac - bs, as + bc};
}

}  // namespace

float twiddleCos(int k) { return kCos[k]; }
float twiddleSin(int k) { return kSin[k]; }

// 16-point DFT split 4 x 4. The first stage does DFTs over z[r], z[r+4], z[r+8], z[r+12]; then
// each result is rotated by the twiddle of angle sign*2*pi*r*k1/16; then DFTs run across r. Output
// index n = r+4m maps to k = k1+4*k2, so results are stored at k1+4*k2. With scale256, the 1/256
// is folded into the twiddles.
void dft16(const Cf z[16], Cf Z[16], int sign, bool scale256) {
  Cf A[4][4];
  for (int r = 0; r < 4; ++r) dft4(z[r], z[r + 4], z[r + 8], z[r + 12], sign, A[r]);
  Cf B[4][4];
  // 2^-8 is exact in float.
  const float inv256 = 0.00390625f;
  for (int k1 = 0; k1 < 4; ++k1) {
    // The row-0 twiddle is 1, so that row is only scaled, never rotated.
    B[0][k1] = scale256 ? Cf{A[0][k1].re * inv256, A[0][k1].im * inv256} : A[0][k1];
    for (int r = 1; r < 4; ++r) {
      float c = kCos[r * k1];
      float s = sign < 0 ? -kSin[r * k1] : kSin[r * k1];
      if (scale256) {
        c = c * inv256;  // exact: a power of two
        s = s * inv256;
      }
      B[r][k1] = rotate(A[r][k1], c, s);
    }
  }
  for (int k1 = 0; k1 < 4; ++k1) {
    Cf y[4];
    dft4(B[0][k1], B[1][k1], B[2][k1], B[3][k1], sign, y);
    for (int k2 = 0; k2 < 4; ++k2) Z[k1 + 4 * k2] = y[k2];
  }
}

namespace {

// Two passes of D over a 16 x 16 tile: first along the fast index, then along the slow one.
void tileTransform(const float re[256], const float im[256], float outRe[256], float outIm[256], int sign,
                   bool scaleSecondPass) {
  // Only the second pass may scale, so an inverse transform divides by 256 exactly once over both
  // passes.
  Cf mid[256];
  for (int row = 0; row < 16; ++row) {
    Cf z[16], Z[16];
    for (int k = 0; k < 16; ++k) z[k] = Cf{re[k + 16 * row], im[k + 16 * row]};
    dft16(z, Z, sign, false);
    for (int k = 0; k < 16; ++k) mid[k + 16 * row] = Z[k];
  }
  for (int col = 0; col < 16; ++col) {
    Cf z[16], Z[16];
    for (int k = 0; k < 16; ++k) z[k] = mid[col + 16 * k];
    dft16(z, Z, sign, scaleSecondPass);
    for (int k = 0; k < 16; ++k) {
      outRe[col + 16 * k] = Z[k].re;
      outIm[col + 16 * k] = Z[k].im;
    }
  }
}

}  // namespace

// Sign -1 and no scaling give the unnormalised forward DFT. The imaginary input may be all zeros.
void forwardTile(const float re[256], const float im[256], float outRe[256], float outIm[256]) {
  tileTransform(re, im, outRe, outIm, -1, false);
}

// Sign +1 with 1/256 undoes forwardTile up to rounding.
void inverseTile(const float re[256], const float im[256], float outRe[256], float outIm[256]) {
  tileTransform(re, im, outRe, outIm, +1, true);
}

// ---------------------------------------------------------------- noise estimate and merge

float tileRms(const float v[256]) {
  // Within each row the 16 squares are added in groups of 1, 2, 3, 4, 5 and 1, each group summed
  // left to right before joining s. Changing this grouping changes the rounding.
  float s = 0.0f;
  for (int j = 0; j < 16; ++j) {
    float q[16];
    for (int i = 0; i < 16; ++i) q[i] = v[i + 16 * j] * v[i + 16 * j];
    s = s + q[0];
    s = s + (q[1] + q[2]);
    s = s + ((q[3] + q[4]) + q[5]);
    s = s + (((q[6] + q[7]) + q[8]) + q[9]);
    s = s + ((((q[10] + q[11]) + q[12]) + q[13]) + q[14]);
    s = s + q[15];
  }
  // Multiplying by 2^-8 is an exact division by 256.
  const float mean = s * 0.00390625f;
  return std::sqrt(mean);
}

// Computes p5*(p4 + p3*rms), rounded in that order.
float noiseVariance(float p3, float p4, float p5, float rms) {
  const float a = p3 * rms;
  const float b = p4 + a;
  return p5 * b;
}

// For each frequency k, frame n contributes Tr + dr*w, where w = D2/(sigma2+D2) lies in [0, 1].
// Small differences keep the frame's own value, and large ones pull it toward the reference. For
// the reference frame itself, D2 = 0; if sigma2 is also 0, w is 0/0 and becomes NaN.
void mergeTile(const float* const* re, const float* const* im, int N, int p1, float sigma2,
               float outRe[256], float outIm[256]) {
  const float qN = 1.0f / float(N);
  for (int k = 0; k < 256; ++k) {
    const float Rr = re[p1][k], Ri = im[p1][k];
    float accR = 0.0f, accI = 0.0f;
    for (int n = 0; n < N; ++n) {
      const float Tr = re[n][k], Ti = im[n][k];
      const float dr = Rr - Tr;
      const float di = Ri - Ti;
      const float di2 = di * di;
      const float dr2 = dr * dr;
      const float D2 = di2 + dr2;
      const float den = sigma2 + D2;
      const float w = D2 / den;
      const float pullR = dr * w;
      const float baseR = Tr + accR;
      // The pull is added to (Tr + acc), not in another order, because each sum is rounded.
      accR = pullR + baseR;
      const float pullI = di * w;
      const float baseI = Ti + accI;
      accI = pullI + baseI;
    }
    outRe[k] = accR * qN;
    outIm[k] = accI * qN;
  }
}

// ---------------------------------------------------------------- reassembly

const float kWindow[32] = {
    0.00240764022f, 0.0215298235f, 0.0590393543f, 0.113494724f, 0.182803303f, 0.264301509f,
    0.354857564f,   0.450991243f,  0.549008429f,  0.645142138f, 0.735698223f, 0.817196488f,
    0.886505127f,   0.940960526f,  0.978470087f,  0.99759233f,  0.99759239f,  0.978470206f,
    0.940960765f,   0.886505485f,  0.817197025f,  0.73569876f,  0.645142972f, 0.549009204f,
    0.450991988f,   0.35485816f,   0.264302075f,  0.182803899f, 0.113495171f, 0.0590396523f,
    0.021530062f,   0.00240769982f};

// The bounds admit exactly the floats whose truncation fits in int32, including -2^31. For
// example, 3.7 gives 3, -3.7 gives -3, and NaN gives INT32_MIN.
int32_t truncToInt32(float v) {
  // cvttss2si: anything that does not fit (NaN included) becomes the "integer indefinite" value.
  if (!(v > -2147483904.0f && v < 2147483648.0f)) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

// NaN becomes 0 and other values are clamped to [0, 1] before scaling by p2, which undoes the 1/p2
// applied in cutTile. For example, p2 = 1023 and v = 0.5 give 511. Only the low 16 bits are kept,
// so a product of 65536 or more wraps.
uint16_t temporalSample(float v, float p2) {
  float c;
  if (std::isnan(v)) {
    c = 0.0f;
  } else {
    c = std::min(v, 1.0f);
    c = std::max(c, 0.0f);
  }
  const float s = p2 * c;
  return uint16_t(uint32_t(truncToInt32(s)) & 0xFFFFu);
}

// Sample offset xr lies in the first half of tile x>>4, with weight kWindow[xr], and in the second
// half of the previous tile, with weight kWindow[xr+16]. The same holds for y. For example,
// kWindow[0] + kWindow[16] ≈ 1.00000003.
uint16_t spatialSample(int xr, int yr, uint16_t v00, uint16_t v01, uint16_t v10, uint16_t v11) {
  const float wx1 = kWindow[xr], wx0 = kWindow[xr + 16];
  const float wy1 = kWindow[yr], wy0 = kWindow[yr + 16];
  const float w01 = wy0 * wx1, w00 = wy0 * wx0, w10 = wy1 * wx0, w11 = wy1 * wx1;
  const float u1 = w01 * float(v01);
  const float u2 = w00 * float(v00);
  const float l1 = w10 * float(v10);
  const float l2 = w11 * float(v11);
  // The upper pair and the lower pair are summed separately, then added together.
  const float upper = u1 + u2;
  const float lower = l1 + l2;
  const float s = upper + lower;
  // A sum that does not convert comes out as INT32_MIN and so saturates to 0.
  const int32_t t = truncToInt32(s);
  return uint16_t(std::max(std::min(t, int32_t(65535)), int32_t(0)));
}

// ---------------------------------------------------------------- whole merge

std::vector<uint16_t> mergeTemporal(const Burst& b, int p1, float p2, float p3, float p4, float p5,
                                    int tx0, int tx1, int ty0, int ty1) {
  // Each tile produces a 32x32 block of 1024 samples. Alignment tiles are clamped through
  // alignmentTile, so edge tiles reuse the nearest alignment.
  const int TX = tx1 - tx0 + 1, TY = ty1 - ty0 + 1;
  const std::vector<FrameAlignment> al =
      align(b, p1, alignmentTile(tx0, b.W), alignmentTile(tx1, b.W), alignmentTile(ty0, b.H),
            alignmentTile(ty1, b.H));
  const float q = 1.0f / p2;
  const int N = b.N;
  // These buffers are reused for every tile and channel. The row pointers are set once and stay
  // valid because the vectors are never resized.
  std::vector<float> normRe(size_t(N) * 256), dftRe(size_t(N) * 256), dftIm(size_t(N) * 256);
  std::vector<const float*> reRows(static_cast<size_t>(N)), imRows(static_cast<size_t>(N));
  for (int n = 0; n < N; ++n) {
    reRows[size_t(n)] = &dftRe[size_t(n) * 256];
    imRows[size_t(n)] = &dftIm[size_t(n) * 256];
  }
  const float zeros[256] = {};
  std::vector<uint16_t> out(size_t(TX) * size_t(TY) * 1024);
  // Each channel writes its own quarter of the tile's samples and overwrites the scratch, so
  // channels never affect one another.
  static const int kChannels[4][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
  for (int ty = ty0; ty <= ty1; ++ty) {
    for (int tx = tx0; tx <= tx1; ++tx) {
      const int ax = alignmentTile(tx, b.W), ay = alignmentTile(ty, b.H);
      uint16_t* tile = &out[1024 * (size_t(tx - tx0) + size_t(TX) * size_t(ty - ty0))];
      for (const auto& ch : kChannels) {
        const int px = ch[0], py = ch[1];
        for (int n = 0; n < N; ++n) {
          float* norm = &normRe[size_t(n) * 256];
          cutTile(b, n, tx, ty, px, py, al[size_t(n)].level0.at(ax, ay), q, norm);
          forwardTile(norm, zeros, &dftRe[size_t(n) * 256], &dftIm[size_t(n) * 256]);
        }
        // normRe still holds every frame's spatial tile for this channel; only the reference
        // frame's tile sets the noise level.
        const float rms = tileRms(&normRe[size_t(p1) * 256]);
        const float sigma2 = noiseVariance(p3, p4, p5, rms);
        float aveRe[256], aveIm[256], idftRe[256], idftIm[256];
        mergeTile(reRows.data(), imRows.data(), N, p1, sigma2, aveRe, aveIm);
        inverseTile(aveRe, aveIm, idftRe, idftIm);
        // Channel sample (i, j) lands at (2i+px, 2j+py) in the 32-wide block.
        for (int j = 0; j < 16; ++j)
          for (int i = 0; i < 16; ++i)
            tile[(2 * i + px) + 32 * (2 * j + py)] = temporalSample(idftRe[i + 16 * j], p2);
      }
    }
  }
  return out;
}

// Output sample (x, y) blends tile x>>4 with the tile before it, so the tile range starts one tile
// early. For example, x0 = 0 and w = 40 give tiles -1..2, so TX = 4. Negative tiles read mirrored
// burst samples.
void mergeFreq(const uint16_t* frames, int W, int H, int N, int p1, float p2, float p3, float p4,
               float p5, int x0, int y0, int w, int h, uint16_t* out) {
  assert(W >= 2 && H >= 2 && N >= 1 && p1 >= 0 && p1 < N && w >= 1 && h >= 1);
  const Burst b{frames, W, H, N};
  const int x1 = x0 + w - 1, y1 = y0 + h - 1;
  const int tx0 = (x0 >> 4) - 1, tx1 = x1 >> 4, ty0 = (y0 >> 4) - 1, ty1 = y1 >> 4;
  const int TX = tx1 - tx0 + 1;
  const std::vector<uint16_t> temporal = mergeTemporal(b, p1, p2, p3, p4, p5, tx0, tx1, ty0, ty1);
  // Local coordinates run from 0 to 31. For example, x = 37 is local 5 in tile 2 and local 21 in
  // tile 1.
  auto at = [&](int x, int y, int tx, int ty) {
    const size_t t = size_t(tx - tx0) + size_t(TX) * size_t(ty - ty0);
    return temporal[1024 * t + size_t(x - 16 * tx) + 32 * size_t(y - 16 * ty)];
  };
  for (int y = y0; y <= y1; ++y) {
    const int ty1p = y >> 4, ty0p = ty1p - 1;
    for (int x = x0; x <= x1; ++x) {
      const int tx1p = x >> 4, tx0p = tx1p - 1;
      // The arguments follow spatialSample's order: (tx0p, ty0p), then (tx1p, ty0p), then (tx0p,
      // ty1p), then (tx1p, ty1p).
      out[size_t(x - x0) + size_t(w) * size_t(y - y0)] =
          spatialSample(x & 15, y & 15, at(x, y, tx0p, ty0p), at(x, y, tx1p, ty0p), at(x, y, tx0p, ty1p),
                        at(x, y, tx1p, ty1p));
    }
  }
}

}  // namespace refmodel
