// Halide generator of merge_freq: aligns a burst of 16-bit Bayer frames to a reference frame over
// a three-level pyramid, merges each Bayer channel in the frequency domain and overlap-adds the
// merged tiles into one 16-bit mosaic.
//
// Every float expression is wrapped in strict_float, and the library is built with the
// strict_float target feature as well (the compiler's common subexpressions would otherwise lose
// the marking): the results must not depend on what the compiler may reassociate, contract or
// fold, so the order of operations written here is the order that runs.
//
// The realisation order of root stages follows the names of the stages each stage calls (the
// compiler visits callees by name). The names below are chosen with that in mind: the per-channel
// chains carry the suffixes "", "$1", "$2", "$3" so that the channels run in the order (x odd,
// y odd), (x odd, y even), (x even, y odd), (x even, y even), and the merge reads the forward
// transform through `frame_coeff` so that the transform runs before the noise estimate.

#include "Halide.h"

#include <array>
#include <string>
#include <vector>

namespace {

using namespace Halide;
using namespace Halide::ConciseCasts;

// cos(2*pi*k/16) and sin(2*pi*k/16) in single precision for the products r*k1 of the 16 = 4 x 4
// factorisation (k in {0, 1, 2, 3, 4, 6, 9}; the other entries are never used).
constexpr float kCos[10] = {1.0f,           0.923879504f, 0.707106769f, 0.382683426f, -4.37113883e-08f,
                            0.0f,           -0.707106769f, 0.0f,        0.0f,         -0.923879504f};
constexpr float kSin[10] = {0.0f, 0.382683456f, 0.707106769f, 0.923879504f, 1.0f,
                            0.0f, 0.707106769f, 0.0f,         0.0f,         -0.382683426f};

// Raised-cosine window 0.5 - 0.5 cos(2*pi*(i + 0.5)/32), as single-precision values.
constexpr float kWindow[32] = {
    0.00240764022f, 0.0215298235f, 0.0590393543f, 0.113494724f, 0.182803303f, 0.264301509f,
    0.354857564f,   0.450991243f,  0.549008429f,  0.645142138f, 0.735698223f, 0.817196488f,
    0.886505127f,   0.940960526f,  0.978470087f,  0.99759233f,  0.99759239f,  0.978470206f,
    0.940960765f,   0.886505485f,  0.817197025f,  0.73569876f,  0.645142972f, 0.549009204f,
    0.450991988f,   0.35485816f,   0.264302075f,  0.182803899f, 0.113495171f, 0.0590396523f,
    0.021530062f,   0.00240769982f};

// Each level's search starts from the offsets of the level below it in resolution, clamped to
// [-kCoarseLimit[level], kCoarseLimit[level] - 1] and scaled by 4, and adds a step from the
// search window [-4, 3].
constexpr int kCoarseLimit[3] = {20, 4, 0};
constexpr int kStepMin = -4, kStepMax = 3;
// So every offset of the finest level lies in [4 * -20 - 4, 4 * 19 + 3].
constexpr int kFineOffsetMin = 4 * -kCoarseLimit[0] + kStepMin;
constexpr int kFineOffsetMax = 4 * (kCoarseLimit[0] - 1) + kStepMax;

// 5 x 5 pyramid weights, rows dy = -2..2, columns dx = -2..2 (sum 159).
constexpr int kPyramid[5][5] = {{2, 4, 5, 4, 2},
                                {4, 9, 12, 9, 4},
                                {5, 12, 15, 12, 5},
                                {4, 9, 12, 9, 4},
                                {2, 4, 5, 4, 2}};

Expr sf(const Expr &e) {
    return strict_float(e);
}

struct Cx {
    Expr re, im;
};

// 4-point transform of (a0, a1, a2, a3) with sign sigma; all four outputs.
std::array<Cx, 4> fourPoint(const Cx &a0, const Cx &a1, const Cx &a2, const Cx &a3, int sigma) {
    Cx t0{a0.re + a2.re, a0.im + a2.im};
    Cx t1{a0.re - a2.re, a0.im - a2.im};
    Cx t2{a1.re + a3.re, a1.im + a3.im};
    Cx t3{a1.re - a3.re, a1.im - a3.im};
    Cx y0{t0.re + t2.re, t0.im + t2.im};
    Cx y2{t0.re - t2.re, t0.im - t2.im};
    Cx y1, y3;
    if (sigma < 0) {
        // multiplication by -i: (re, im) -> (im, -re)
        y1 = {t1.re + t3.im, t1.im - t3.re};
        y3 = {t1.re - t3.im, t1.im + t3.re};
    } else {
        // multiplication by +i: (re, im) -> (-im, re)
        y1 = {t1.re - t3.im, t1.im + t3.re};
        y3 = {t1.re + t3.im, t1.im - t3.re};
    }
    return {y0, y1, y2, y3};
}

// Picks output k (a loop variable that is unrolled, so the select folds away).
Cx pick(const Expr &k, const std::array<Cx, 4> &y) {
    return {select(k == 0, y[0].re, k == 1, y[1].re, k == 2, y[2].re, y[3].re),
            select(k == 0, y[0].im, k == 1, y[1].im, k == 2, y[2].im, y[3].im)};
}

// Twiddle step of the 16-point transform, B_r(k1) = A_r(k1) x W(r * k1), for a compile-time k1
// and any r (a constant, or vector lanes over r). r = 0, or k1 = 0 outside the scaled pass, leaves
// the value as it is; every other r multiplies by its table entry, each lane with the same
// operations in the same order. scaled: the second pass of the inverse, which carries 1/256.
Cx twiddle(const Cx &a, const Expr &r, int k1, int sigma, bool scaled) {
    const float inv256 = 0.00390625f;
    if (!scaled && k1 == 0) {
        return a;
    }
    Expr c[4], s[4];
    for (int rr = 1; rr < 4; rr++) {
        const int k = rr * k1;
        float cf = kCos[k];
        float sf_ = (sigma < 0 ? -kSin[k] : kSin[k]);
        if (scaled) {
            cf *= inv256;  // exact: a power of two
            sf_ *= inv256;
        }
        c[rr] = Expr(cf);
        s[rr] = Expr(sf_);
    }
    Expr cr = select(r == 1, c[1], r == 2, c[2], c[3]);
    Expr sr = select(r == 1, s[1], r == 2, s[2], s[3]);
    Cx first = scaled ? Cx{a.re * inv256, a.im * inv256} : a;
    return {select(r == 0, first.re, a.re * cr - a.im * sr), select(r == 0, first.im, a.re * sr + a.im * cr)};
}

// One pass of the 16-point transform: `stage1` holds the 4-point transforms and twiddles, indexed
// (k1, r, b, rest...), and `out` the result, indexed (k, b, rest...).
struct PassStages {
    Func stage1, out;
    Var k1{"k1"}, r{"r"}, b{"b"}, k{"k"};
};

// One pass of the 16-point transform along the first argument of `in` (a two-valued Func of
// (a, b, rest...)). Produces out(k, b, rest...) holding, for every b, the transform of
// in(0..15, b).
PassStages transformPass(Func in, Func out, Func stage1, const std::vector<Var> &rest, int sigma, bool scaled) {
    PassStages p{stage1, out};
    const Var &k1 = p.k1, &r = p.r, &b = p.b, &k = p.k;
    std::vector<Expr> restE(rest.begin(), rest.end());

    auto at = [&](Func f, std::vector<Expr> idx) {
        idx.insert(idx.end(), restE.begin(), restE.end());
        FuncRef ref = f(idx);
        return Cx{Expr(ref[0]), Expr(ref[1])};
    };

    // Steps 1 and 2: 4-point transforms over m of in(r + 4m, b), then the twiddle W(r * k1).
    {
        Cx z[4];
        for (int m = 0; m < 4; m++) {
            z[m] = at(in, {r + 4 * m, b});
        }
        std::array<Cx, 4> y = fourPoint(z[0], z[1], z[2], z[3], sigma);
        // The value for each compile-time k1 (the loop over k1 is unrolled, so the select folds).
        Expr re, im;
        for (int kk = 3; kk >= 0; kk--) {
            Cx v = twiddle(y[kk], r, kk, sigma, scaled);
            if (!re.defined()) {
                re = v.re;
                im = v.im;
            } else {
                re = select(k1 == kk, v.re, re);
                im = select(k1 == kk, v.im, im);
            }
        }
        std::vector<Var> args{k1, r, b};
        args.insert(args.end(), rest.begin(), rest.end());
        stage1(args) = Tuple(sf(re), sf(im));
    }

    // Step 3: 4-point transforms over r of the twiddled values; output k = k1 + 4 k2.
    {
        Expr kk1 = k % 4, kk2 = k / 4;
        Cx bq[4];
        for (int rr = 0; rr < 4; rr++) {
            bq[rr] = at(stage1, {kk1, rr, b});
        }
        Cx v = pick(kk2, fourPoint(bq[0], bq[1], bq[2], bq[3], sigma));
        std::vector<Var> args{k, b};
        args.insert(args.end(), rest.begin(), rest.end());
        out(args) = Tuple(sf(v.re), sf(v.im));
    }
    return p;
}

// lanesOverR: the x pass, whose inputs lie along rows.
void schedulePass(PassStages p, bool lanesOverR) {
    if (lanesOverR) {
        // One transform at a time, its four r as the lanes: the inputs in(r + 4m, b) of a row
        // are four neighbouring values, so no transposition is needed to load them.
        p.stage1.reorder_storage(p.r, p.k1, p.b);
        p.stage1.reorder(p.r, p.k1, p.b).vectorize(p.r, 4).unroll(p.k1);
        Var ko("ko"), ki("ki");
        p.out.split(p.k, ko, ki, 4).reorder(ki, ko, p.b).vectorize(ki).unroll(ko);
    } else {
        // 8 transforms per vector, the index loops unrolled.
        p.stage1.reorder_storage(p.b, p.k1, p.r);
        p.stage1.reorder(p.b, p.k1, p.r).vectorize(p.b, 8).unroll(p.k1).unroll(p.r);
    }
}

// Swaps the first two arguments of a two-valued Func (an inline view).
Func swapped(Func f, const std::vector<Var> &rest, const std::string &name) {
    Var a("a"), b("b");
    Func g(name);
    std::vector<Var> args{a, b};
    args.insert(args.end(), rest.begin(), rest.end());
    std::vector<Expr> idx{b, a};
    idx.insert(idx.end(), rest.begin(), rest.end());
    g(args) = f(idx);
    return g;
}

// The stages of a two-dimensional 16 x 16 transform: the x pass, the y pass and the result
// out(u, v, rest...), the first two of `rest` being the tile coordinates.
struct Transform2D {
    PassStages xPass, yPass;
    Func out;
    std::vector<Var> rest;
    Var u{"u"}, v{"v"};
};

// Full two-dimensional 16 x 16 transform of `in` (i, j, rest...) into out(u, v, rest...):
// an x pass along i for every row, then a y pass along j for every column.
Transform2D transform2D(Func in, Func out, const std::vector<Var> &rest, int sigma, const std::string &tag) {
    // x pass: xrow(u, j) = D(in(0..15, j)).
    Func xStage("dft_x_stage" + tag), xRow("dft_x" + tag);
    PassStages xPass = transformPass(in, xRow, xStage, rest, sigma, false);
    // y pass along j: view xRow as (j, u), transform along j, then view the result as (u, v).
    Func xCol = swapped(xRow, rest, "dft_x_t" + tag);
    Func yStage("dft_y_stage" + tag), yCol("dft_y" + tag);
    PassStages yPass = transformPass(xCol, yCol, yStage, rest, sigma, sigma > 0);
    Transform2D t{xPass, yPass, out, rest};
    std::vector<Var> args{t.u, t.v};
    args.insert(args.end(), rest.begin(), rest.end());
    std::vector<Expr> idx{t.v, t.u};
    idx.insert(idx.end(), rest.begin(), rest.end());
    out(args) = yCol(idx);
    return t;
}

void scheduleTransform(Transform2D t) {
    schedulePass(t.xPass, true);
    schedulePass(t.yPass, false);
    // Root stage, its tile rows in parallel like the other per-tile stages; within a task one
    // tile at a time, 8 columns per vector. Each tile's arithmetic does not depend on which
    // thread computes it, so the values are the same as on one thread.
    const Var &tx = t.rest[0], &ty = t.rest[1];
    t.out.compute_root().vectorize(t.u, 8).unroll(t.v).parallel(ty);
    t.xPass.stage1.compute_at(t.out, tx);
    t.yPass.stage1.compute_at(t.out, tx);
    // xRow(k, b): a row at a time, four outputs k per vector (scheduled by the pass); stored k
    // fastest so that the y pass reads its columns as whole vectors.
    t.xPass.out.compute_at(t.out, tx);
    // yCol(k, b) = out(b, k) is produced directly into `out` (inline).
}

// The tile search of one pyramid level: the offsets `out`, the first minimum `best` and the
// table of sums of absolute differences `tile_sad` over the offsets `rc`, summed over `rp`.
struct AlignStages {
    Func out, best, tile_sad;
    RDom rp, rc;
};

// The stages of one Bayer channel, from its tiles to its merged tiles back in the pixel domain.
struct ChannelStages {
    Func tile_normB;
    Transform2D forward;
    Func rms, noise_variance, dft_aveB;
    Transform2D inverse;
};

class MergeFreq : public Generator<MergeFreq> {
public:
    Input<Buffer<uint16_t>> p0{"p0", 3};
    // Declared defaults 0, no declared bounds.
    Input<int32_t> p1{"p1", 0};
    Input<float> p2{"p2", 0.0f};
    Input<float> p3{"p3", 0.0f};
    Input<float> p4{"p4", 0.0f};
    Input<float> p5{"p5", 0.0f};
    Output<Buffer<uint16_t>> merge_spatial_output{"merge_spatial_output", 2};

    // A build for tests only: further outputs that copy intermediate stages (channel (x odd,
    // y odd) for the per-channel stages) over whatever region the caller asks for.
    GeneratorParam<bool> debug_stages{"debug_stages", false};

    void configure() {
        if (!debug_stages) {
            return;
        }
        for (const char *name : {"debug_layer_0", "debug_layer_1", "debug_layer_2"}) {
            debugPyramid.push_back(add_output<Buffer<uint16_t, 3>>(name));
        }
        for (const char *name : {"debug_layer_2_alignment_dx", "debug_layer_2_alignment_dy", "debug_layer_1_alignment_dx",
                                 "debug_layer_1_alignment_dy", "debug_layer_0_alignment_dx", "debug_layer_0_alignment_dy"}) {
            debugAlignment.push_back(add_output<Buffer<int16_t, 3>>(name));
        }
        for (const char *name : {"debug_tile_normB", "debug_tile_dft_re", "debug_tile_dft_im"}) {
            debugPerFrame.push_back(add_output<Buffer<float, 5>>(name));
        }
        for (const char *name : {"debug_dft_aveB_re", "debug_dft_aveB_im", "debug_tile_idft"}) {
            debugPerTile.push_back(add_output<Buffer<float, 4>>(name));
        }
        debugRms = add_output<Buffer<float, 2>>("debug_x3");
    }

    void generate() {
        W = p0.dim(0).extent();
        H = p0.dim(1).extent();
        N = p0.dim(2).extent();
        q = sf(1.0f / p2);
        qN = sf(1.0f / cast<float>(N));
        raw = BoundaryConditions::mirror_interior(p0, {{0, W}, {0, H}});

        // Each group of stages is scheduled as soon as it is defined, before the next group's
        // update definitions (see the note on order above the schedule functions).
        definePyramid();
        schedulePyramid();
        for (int level = 2; level >= 0; level--) {
            alignment.push_back(defineAlignment(level));
            scheduleAlignment(alignment.back());
        }
        for (int c = 0; c < 4; c++) {
            ChannelStages ch;
            defineTiles(ch, c);
            scheduleTiles(ch);
            defineNoiseEstimate(ch, c);
            scheduleNoiseEstimate(ch);
            defineMerge(ch, c);
            scheduleMerge(ch);
            channels.push_back(ch);
        }
        defineReassembly();
        defineOverlapAdd();
        scheduleReassembly();
        if (debug_stages) {
            defineDebugOutputs();
        }
        for (AlignStages &a : alignment) {
            scheduleAlignmentSums(a);
        }

        // Frames of one pixel in either direction cannot be mirrored.
        add_requirement(W >= 2 && H >= 2, "merge_freq needs frames of at least 2 x 2 pixels, got", W, "x", H);
    }

private:
    std::vector<GeneratorOutput<Buffer<uint16_t, 3>> *> debugPyramid;
    std::vector<GeneratorOutput<Buffer<int16_t, 3>> *> debugAlignment;
    std::vector<GeneratorOutput<Buffer<float, 5>> *> debugPerFrame;
    std::vector<GeneratorOutput<Buffer<float, 4>> *> debugPerTile;
    GeneratorOutput<Buffer<float, 2>> *debugRms = nullptr;

    Var x{"x"}, y{"y"}, n{"n"}, tx{"tx"}, ty{"ty"}, i{"i"}, j{"j"}, u{"u"}, v{"v"}, X{"X"}, Y{"Y"}, dx{"dx"}, dy{"dy"};
    // The frame size and count, 1 / white level, 1 / frame count, and the frames read through the
    // mirror rule.
    Expr W, H, N, q, qN;
    Func raw;

    // The stages, in the order in which they are defined.
    Func layer_0, layer_1, layer_2;
    Func pyramid_kernel[2];
    std::vector<AlignStages> alignment;  // coarse to fine: layer_2_alignment, layer_1_alignment, layer_0_alignment
    std::vector<ChannelStages> channels;  // (x odd, y odd), (x odd, y even), (x even, y odd), (x even, y even)
    Func merge_temporal_output, merge_window;

    // ---- Algorithm ----

    void definePyramid() {
        layer_0 = Func("layer_0");
        Expr sum = u32(raw(2 * x, 2 * y, n)) + u32(raw(2 * x + 1, 2 * y, n)) + u32(raw(2 * x, 2 * y + 1, n)) +
                   u32(raw(2 * x + 1, 2 * y + 1, n));
        layer_0(x, y, n) = u16(sum >> 2);
        pyramid_kernel[0] = pyramidKernel("pyramid_kernel");
        layer_1 = downsample(layer_0, pyramid_kernel[0], "layer_1");
        pyramid_kernel[1] = pyramidKernel("pyramid_kernel$1");
        layer_2 = downsample(layer_1, pyramid_kernel[1], "layer_2");
    }

    Func pyramidKernel(const std::string &name) {
        Func k(name);
        k(x, y) = 0;
        for (int oy = -2; oy <= 2; oy++) {
            for (int ox = -2; ox <= 2; ox++) {
                k(ox, oy) = kPyramid[oy + 2][ox + 2];
            }
        }
        return k;
    }

    Func downsample(Func below, Func kernel, const std::string &name) {
        Func f(name);
        Expr sum;
        for (int oy = -2; oy <= 2; oy++) {
            for (int ox = -2; ox <= 2; ox++) {
                Expr term = u32(kernel(ox, oy)) * u32(below(4 * x + ox, 4 * y + oy, n));
                sum = sum.defined() ? sum + term : term;
            }
        }
        f(x, y, n) = u16(sum >> 8);
        return f;
    }

    // The tile search on pyramid level 2, 1 or 0, coarse to fine: each level starts from the
    // offsets of the level before it (the last entry of `alignment`), clamped to
    // [-limit, limit - 1] before they are scaled by 4.
    AlignStages defineAlignment(int level) {
        Func levels[3] = {layer_0, layer_1, layer_2};
        Func coarse = alignment.empty() ? Func() : alignment.back().out;
        Func out("layer_" + std::to_string(level) + "_alignment");
        std::string tag = level == 0 ? "" : "$" + std::to_string(level);

        Expr cx = 0, cy = 0;
        if (coarse.defined()) {
            Expr ctx = (tx - 1) >> 2, cty = (ty - 1) >> 2;
            cx = 4 * clamp(i32(coarse(ctx, cty, n)[0]), -kCoarseLimit[level], kCoarseLimit[level] - 1);
            cy = 4 * clamp(i32(coarse(ctx, cty, n)[1]), -kCoarseLimit[level], kCoarseLimit[level] - 1);
        }

        Func tile_sad("tile_sad" + tag);
        RDom rp(0, 16, 0, 16, "rp");
        Expr ref = levels[level](8 * tx + rp.x, 8 * ty + rp.y, p1);
        Expr alt = levels[level](8 * tx + rp.x + cx + dx, 8 * ty + rp.y + cy + dy, n);
        tile_sad(dx, dy, tx, ty, n) = u32(0);
        tile_sad(dx, dy, tx, ty, n) += abs(i32(ref) - i32(alt));

        // First minimum in scan order (dy outer, dx inner); start value 2^32 - 1 at (0, 0).
        Func best(out.name() + "_best");
        RDom rc(kStepMin, kStepMax - kStepMin + 1, kStepMin, kStepMax - kStepMin + 1, "rc");
        best(tx, ty, n) = Tuple(0, 0, UInt(32).max());
        Expr s = tile_sad(rc.x, rc.y, tx, ty, n);
        Expr better = s < best(tx, ty, n)[2];
        best(tx, ty, n) = Tuple(select(better, rc.x, best(tx, ty, n)[0]), select(better, rc.y, best(tx, ty, n)[1]),
                                select(better, s, best(tx, ty, n)[2]));

        out(tx, ty, n) = Tuple(i16(cx + best(tx, ty, n)[0]), i16(cy + best(tx, ty, n)[1]));
        return {out, best, tile_sad, rp, rc};
    }

    // Coordinate `c` of an axis of `size` samples through the mirror rule of `raw` (reflection about
    // the first and the last sample, the edge samples not repeated); c itself inside [0, size).
    static Expr mirrored(const Expr &c, const Expr &size) {
        Expr limit = size - 1;
        return limit - i32(abs(c % (2 * limit) - limit));
    }

    static std::string channelTag(int c) {
        return c == 0 ? "" : "$" + std::to_string(c);
    }

    // The channel's aligned tiles, normalised by the white level, and their forward transform.
    void defineTiles(ChannelStages &ch, int c) {
        const int px[4] = {1, 1, 0, 0};
        const int py[4] = {1, 0, 1, 0};
        Func layer_0_alignment = alignment.back().out;
        ch.tile_normB = Func("tile_normB" + channelTag(c));
        Expr ax = max(min(tx, (W >> 4) - 2), 0);
        Expr ay = max(min(ty, (H >> 4) - 2), 0);
        // The clamps change no value (the offsets never leave that range); they tell the compiler
        // how far a tile can move, so that it can split off the tiles that lie inside the frame.
        Expr offsetX = clamp(i32(layer_0_alignment(ax, ay, n)[0]), kFineOffsetMin, kFineOffsetMax);
        Expr offsetY = clamp(i32(layer_0_alignment(ax, ay, n)[1]), kFineOffsetMin, kFineOffsetMax);
        Expr startX = 16 * tx + 2 * offsetX + px[c];
        Expr startY = 16 * ty + 2 * offsetY + py[c];
        // The frames through the mirror rule, as `raw` reads them; a tile whose samples all lie
        // inside the frame reads them directly. The direct read is marked as the likely one, so
        // the compiler splits the loops over tiles: the inner tiles run as plain strided loads,
        // the border tiles keep the mirror arithmetic. Across a row the test takes the widest
        // offsets (it then depends on the tile column alone, which the split needs); down a
        // column it takes the tile's own offset. Both choices give the same coordinate wherever
        // the direct one is taken, and every coordinate chosen lies inside the frame.
        Expr insideX = 16 * tx + 2 * kFineOffsetMin + px[c] >= 0 && 16 * tx + 2 * kFineOffsetMax + px[c] + 30 <= W - 1;
        Expr insideY = startY >= 0 && startY + 30 <= H - 1;
        Expr rawX = unsafe_promise_clamped(select(insideX, likely(startX + 2 * i), mirrored(startX + 2 * i, W)), 0, W - 1);
        Expr rawY = unsafe_promise_clamped(select(insideY, likely(startY + 2 * j), mirrored(startY + 2 * j, H)), 0, H - 1);
        ch.tile_normB(i, j, tx, ty, n) = Tuple(sf(cast<float>(p0(rawX, rawY, n)) * q), sf(Expr(0.0f)));

        Func tile_dft("tile_dft" + channelTag(c));
        ch.forward = transform2D(ch.tile_normB, tile_dft, {tx, ty, n}, -1, "_f" + channelTag(c));
    }

    // Root mean square of the reference tile and the noise variance made from it. The first
    // channel's root mean square is named "x$3": callers meet that name in the size test's error
    // text.
    void defineNoiseEstimate(ChannelStages &ch, int c) {
        Func rms(c == 0 ? std::string("x$3") : "tile_rms" + channelTag(c));
        rms(tx, ty) = sf(Expr(0.0f));
        RDom rj(0, 16, "rj");
        Expr qv[16];
        for (int k = 0; k < 16; k++) {
            Expr s = ch.tile_normB(k, rj, tx, ty, p1)[0];
            qv[k] = s * s;
        }
        Expr acc = rms(tx, ty);
        acc = acc + qv[0];
        acc = acc + (qv[1] + qv[2]);
        acc = acc + ((qv[3] + qv[4]) + qv[5]);
        acc = acc + (((qv[6] + qv[7]) + qv[8]) + qv[9]);
        acc = acc + ((((qv[10] + qv[11]) + qv[12]) + qv[13]) + qv[14]);
        acc = acc + qv[15];
        rms(tx, ty) = sf(acc);
        rms(tx, ty) = sf(sqrt(rms(tx, ty) * 0.00390625f));
        ch.rms = rms;

        ch.noise_variance = Func("noise_variance" + channelTag(c));
        ch.noise_variance(tx, ty) = sf(p5 * (p4 + p3 * rms(tx, ty)));
    }

    // Every frame's coefficients pulled towards the reference frame's, summed over the frames and
    // divided by their count; then the inverse transform of the merged tile.
    void defineMerge(ChannelStages &ch, int c) {
        // The merge reads the forward transform through this view (see the note at the top).
        Func frame_coeff("frame_coeff" + channelTag(c));
        frame_coeff(u, v, tx, ty, n) = ch.forward.out(u, v, tx, ty, n);

        Func dft_aveB("dft_aveB" + channelTag(c));
        dft_aveB(u, v, tx, ty) = Tuple(sf(Expr(0.0f)), sf(Expr(0.0f)));
        RDom rf(0, N, "rf");
        Expr Rr = frame_coeff(u, v, tx, ty, p1)[0];
        Expr Ri = frame_coeff(u, v, tx, ty, p1)[1];
        Expr Tr = frame_coeff(u, v, tx, ty, rf)[0];
        Expr Ti = frame_coeff(u, v, tx, ty, rf)[1];
        Expr sigma2 = ch.noise_variance(tx, ty);
        Expr dr = Rr - Tr;
        Expr di = Ri - Ti;
        Expr D2 = di * di + dr * dr;
        Expr w = D2 / (sigma2 + D2);
        dft_aveB(u, v, tx, ty) =
            Tuple(sf(dr * w + (Tr + dft_aveB(u, v, tx, ty)[0])), sf(di * w + (Ti + dft_aveB(u, v, tx, ty)[1])));
        dft_aveB(u, v, tx, ty) = Tuple(sf(dft_aveB(u, v, tx, ty)[0] * qN), sf(dft_aveB(u, v, tx, ty)[1] * qN));
        ch.dft_aveB = dft_aveB;

        Func tile_idft("tile_idft" + channelTag(c));
        ch.inverse = transform2D(dft_aveB, tile_idft, {tx, ty}, +1, "_i" + channelTag(c));
    }

    // Reassembly: interleave the channels back into 32 x 32 raw tiles, in units of p2.
    void defineReassembly() {
        merge_temporal_output = Func("merge_temporal_output");
        Expr a = X >> 1, b = Y >> 1;
        Expr xo = (X & 1) == 1, yo = (Y & 1) == 1;
        auto idft = [&](int c) { return channels[c].inverse.out(a, b, tx, ty)[0]; };
        // channels: 0 = (1, 1), 1 = (1, 0), 2 = (0, 1), 3 = (0, 0)
        Expr val = select(xo, select(yo, idft(0), idft(1)), select(yo, idft(2), idft(3)));
        // min with 1 first; anything not above 0, a NaN included, becomes 0
        Expr clamped = select(val > 0.0f, min(val, 1.0f), 0.0f);
        merge_temporal_output(X, Y, tx, ty) = cast<uint16_t>(cast<int32_t>(sf(p2 * clamped)));
    }

    // Overlap-add of the four tiles that cover each pixel, weighted by the raised-cosine window.
    void defineOverlapAdd() {
        merge_window = Func("merge_window");
        std::vector<Expr> entries;
        for (float w : kWindow) {
            entries.emplace_back(w);
        }
        merge_window(i) = mux(i, entries);

        Expr fx = x & 15, fy = y & 15;
        Expr tx1 = x >> 4, tx0 = tx1 - 1;
        Expr ty1 = y >> 4, ty0 = ty1 - 1;
        Expr wx1 = merge_window(fx), wx0 = merge_window(fx + 16);
        Expr wy1 = merge_window(fy), wy0 = merge_window(fy + 16);
        auto val = [&](const Expr &ox, const Expr &oy, const Expr &ttx, const Expr &tty) {
            return cast<float>(merge_temporal_output(ox, oy, ttx, tty));
        };
        Expr u1 = (wy0 * wx1) * val(fx, fy + 16, tx1, ty0);
        Expr u2 = (wy0 * wx0) * val(fx + 16, fy + 16, tx0, ty0);
        Expr l1 = (wy1 * wx0) * val(fx + 16, fy, tx0, ty1);
        Expr l2 = (wy1 * wx1) * val(fx, fy, tx1, ty1);
        Expr s = sf((u1 + u2) + (l1 + l2));
        merge_spatial_output(x, y) = cast<uint16_t>(clamp(cast<int32_t>(s), 0, 65535));
    }

    void defineDebugOutputs() {
        // Positions inside a tile are clamped to [0, 16): the transforms only exist there.
        const ChannelStages &ch = channels[0];
        Func tile_dft = ch.forward.out, tile_idft = ch.inverse.out;
        Expr ci = clamp(i, 0, 15), cj = clamp(j, 0, 15), cu = clamp(u, 0, 15), cv = clamp(v, 0, 15);
        (*debugPerFrame[0])(i, j, tx, ty, n) = ch.tile_normB(ci, cj, tx, ty, n)[0];
        (*debugPerFrame[1])(u, v, tx, ty, n) = tile_dft(cu, cv, tx, ty, n)[0];
        (*debugPerFrame[2])(u, v, tx, ty, n) = tile_dft(cu, cv, tx, ty, n)[1];
        (*debugPerTile[0])(u, v, tx, ty) = ch.dft_aveB(cu, cv, tx, ty)[0];
        (*debugPerTile[1])(u, v, tx, ty) = ch.dft_aveB(cu, cv, tx, ty)[1];
        (*debugPerTile[2])(i, j, tx, ty) = tile_idft(ci, cj, tx, ty)[0];
        (*debugRms)(tx, ty) = ch.rms(tx, ty);

        Func levels[3] = {layer_0, layer_1, layer_2};
        for (int k = 0; k < 3; k++) {
            (*debugPyramid[k])(x, y, n) = levels[k](x, y, n);
            (*debugAlignment[2 * k])(tx, ty, n) = alignment[k].out(tx, ty, n)[0];
            (*debugAlignment[2 * k + 1])(tx, ty, n) = alignment[k].out(tx, ty, n)[1];
        }
    }

    // ---- Schedule ----
    //
    // Why generate() schedules each group right after defining it, and not all at the end: an
    // update definition over a reduction domain takes one numbered variable per reduction variable
    // (the compiler checks with it whether that variable could run in parallel), from the same
    // counter that names the inner loop of every vectorize by a factor and every reorder that
    // names a reduction variable (x.v0, tx.v44, ... in the lowered plan). Scheduling in this
    // order keeps those names, and with them the plan, as they are.

    void schedulePyramid() {
        scheduleLevel(layer_0);
        scheduleWeights(pyramid_kernel[0]);
        scheduleLevel(layer_1);
        scheduleWeights(pyramid_kernel[1]);
        scheduleLevel(layer_2);
    }

    // A pyramid level: rows in parallel, 16 samples per vector step.
    void scheduleLevel(Func level) {
        level.compute_root().parallel(y).vectorize(x, 16, TailStrategy::ShiftInwards);
    }

    void scheduleWeights(Func kernel) {
        kernel.compute_root().parallel(y).parallel(x);
        for (int s = 0; s < 25; s++) {
            kernel.update(s).unscheduled();  // the weights are stored one after another
        }
    }

    void scheduleAlignment(AlignStages &a) {
        Var txo("txo"), txi("txi");
        a.out.compute_root().split(tx, txo, txi, 16, TailStrategy::ShiftInwards).vectorize(txi).parallel(ty);
        a.best.compute_at(a.out, txo).vectorize(tx, 16);
        a.best.update().reorder(tx, a.rc.x, a.rc.y).vectorize(tx, 16);
        a.tile_sad.compute_at(a.out, txo).vectorize(dx, 8);
    }

    // The sums of absolute differences, a column of the tile per lane: each offset sums its 16
    // rows into 16 column sums (the sixteen samples of a row are neighbours in memory, so a row is
    // two plain loads), then adds the 16 columns as one vector sum (atomic() only allows that
    // vectorised reduction; nothing here runs in parallel). Integer sums, so the order of the
    // terms changes no result. Applied after every stage is defined and scheduled: the split into
    // column sums makes new names, which must not change those of the stages and buffers.
    void scheduleAlignmentSums(AlignStages &a) {
        Var col("col");
        Func columns = a.tile_sad.update().rfactor(a.rp.x, col);
        columns.compute_at(a.tile_sad, dx).vectorize(col, 16);
        columns.update().reorder(col, a.rp.y, dx, dy, tx).vectorize(col, 16).unroll(a.rp.y);
        a.tile_sad.update().reorder(a.rp.x, dx, dy, tx).atomic().vectorize(a.rp.x);
    }

    void scheduleTiles(ChannelStages &ch) {
        // Sixteen samples of a tile row per vector step.
        ch.tile_normB.compute_root().parallel(ty).vectorize(i, 16);
        scheduleTransform(ch.forward);
    }

    void scheduleNoiseEstimate(ChannelStages &ch) {
        ch.rms.compute_root().parallel(ty);
        ch.rms.update(0).parallel(ty);
        ch.rms.update(1).parallel(ty);
        ch.noise_variance.compute_root().parallel(ty).vectorize(tx, 8, TailStrategy::GuardWithIf);
    }

    void scheduleMerge(ChannelStages &ch) {
        // Eight coefficients of a row per vector: each lane runs its own loop over the frames in
        // the same order, so the values are those of one coefficient at a time.
        ch.dft_aveB.compute_root().parallel(ty).vectorize(u, 8);
        ch.dft_aveB.update(0).parallel(ty).vectorize(u, 8);
        ch.dft_aveB.update(1).parallel(ty).vectorize(u, 8);
        scheduleTransform(ch.inverse);
    }

    void scheduleReassembly() {
        merge_temporal_output.compute_root().parallel(ty);
        merge_window.compute_root();
        merge_spatial_output.vectorize(x, 32, TailStrategy::ShiftInwards).parallel(y);
    }
};

}  // namespace

HALIDE_REGISTER_GENERATOR(MergeFreq, merge_freq)
