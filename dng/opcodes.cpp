/*
 * Parses the big-endian opcode lists of a DNG file into opcode objects, estimates what applying
 * them costs, writes them back and applies them to 16-bit images. OpcodeList::Parse reads the
 * count and each opcode's 16-byte header, then hands the parameter bytes to the class for that id.
 * That class's constructor reads them through a bounds-checked reader and throws a format error on
 * bad data, while unknown ids keep only their bytes. Apply runs the opcodes in list order,
 * skipping unsupported optional ones and throwing on unsupported required ones. Cost sums the
 * estimates of the supported opcodes, in units of one table lookup per sample. Serialize writes
 * each opcode's stored bytes back unchanged.
 */
#include "dng/opcodes.h"

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <cstring>

#include "dng/byteorder.h"
#include "dng/exception.h"
#include "dng/image.h"

namespace dng {

namespace {

// Gives the name of a known opcode id, and null for any other id; callers turn null into a numeric
// label.
const char* opcodeName(uint32_t id) {
    switch (id) {
    case kOpWarpRectilinear: return "WarpRectilinear";
    case kOpWarpFisheye: return "WarpFisheye";
    case kOpFixVignetteRadial: return "FixVignetteRadial";
    case kOpFixBadPixelsConstant: return "FixBadPixelsConstant";
    case kOpFixBadPixelsList: return "FixBadPixelsList";
    case kOpTrimBounds: return "TrimBounds";
    case kOpMapTable: return "MapTable";
    case kOpMapPolynomial: return "MapPolynomial";
    case kOpGainMap: return "GainMap";
    case kOpDeltaPerRow: return "DeltaPerRow";
    case kOpDeltaPerColumn: return "DeltaPerColumn";
    case kOpScalePerRow: return "ScalePerRow";
    case kOpScalePerColumn: return "ScalePerColumn";
    default: return nullptr;
    }
}

// Big-endian reader over a byte range with bounds checks.
class BeReader {
public:
    // Reads from the first of the `n` bytes at `p`. `what` prefixes every failure message, so
    // errors name the list and the opcode.
    BeReader(const uint8_t* p, size_t n, std::string what) : p_(p), n_(n), what_(std::move(what)) {}
    size_t remaining() const { return n_ - pos_; }
    uint32_t u32() {
        need(4);
        uint32_t v = loadU32(p_ + pos_, kBigEndian);
        pos_ += 4;
        return v;
    }
    uint16_t u16() {
        need(2);
        uint16_t v = loadU16(p_ + pos_, kBigEndian);
        pos_ += 2;
        return v;
    }
    // Reinterprets the four big-endian bytes as an IEEE float. Infinities and NaNs are refused, so
    // later arithmetic on the value stays finite.
    float f32() {
        uint32_t b = u32();
        float f;
        std::memcpy(&f, &b, 4);
        if (!std::isfinite(f)) fail("holds a value that is not a finite number");
        return f;
    }
    double f64() {
        // The first word read is the high half of the double, as the bytes are stored most
        // significant first.
        uint64_t hi = u32(), lo = u32();
        uint64_t b = hi << 32 | lo;
        double d;
        std::memcpy(&d, &b, 8);
        if (!std::isfinite(d)) fail("holds a value that is not a finite number");
        return d;
    }
    // Returns a pointer to the next `n` bytes and moves past them. The pointer points into the
    // caller's buffer and is only valid while that buffer lives.
    const uint8_t* take(size_t n) {
        need(n);
        const uint8_t* q = p_ + pos_;
        pos_ += n;
        return q;
    }
    void need(size_t n) const {
        // Comparing with the remaining count, instead of adding `n` to pos_, keeps a huge `n` from
        // wrapping around.
        if (n > n_ - pos_) fail("is truncated");
    }
    // Every parse error goes through here, so each message starts with the list and opcode label.
    [[noreturn]] void fail(const std::string& why) const { throwBadFormat(what_ + " " + why); }
    const std::string& what() const { return what_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    std::string what_;
};

// Work per sample of the opcodes, relative to a table lookup (MapTable), as measured on a
// 24 Mpx mosaic by the opcode benchmark and rounded up. The bad-pixel repairs are counted as if
// every pixel they look at were bad, their slowest case.
constexpr double kCostPolynomial = 2.0, kCostPerLine = 2.0, kCostGainMap = 6.0, kCostRepair = 16.0;
// MapPolynomial fills a 65536-entry table before it touches any sample, so every Apply pays this
// fixed amount, even on a tiny area.
constexpr double kCostPolynomialTable = 2.0 * 65536;  // the value table MapPolynomial builds first

// Computed in double, so the product of a large width, height and plane count cannot overflow
// integer arithmetic.
double samplesOf(const Rect& bounds, uint32_t planes) { return double(bounds.width()) * bounds.height() * planes; }

// Holds an opcode whose id has no class here. It overrides nothing, so its support and Apply are
// the base class's, and its bytes are kept for Serialize.
class UnknownOpcode : public Opcode {
public:
    UnknownOpcode(uint32_t id, uint32_t v, uint32_t f, std::vector<uint8_t> p) : Opcode(id, v, f, std::move(p)) {}
};

// Common base of the opcodes that apply to an area of the image.
class AreaOpcode : public Opcode {
public:
    // Reads the prefix shared by the area opcodes: top, left, bottom, right, first plane, plane
    // count, row pitch and column pitch (32 bytes). The reader is left at the start of the
    // opcode's own parameters.
    AreaOpcode(uint32_t id, uint32_t v, uint32_t f, std::vector<uint8_t> p, BeReader& r) : Opcode(id, v, f, std::move(p)) {
        uint32_t t = r.u32(), l = r.u32(), b = r.u32(), rt = r.u32();
        area_.plane = r.u32();
        area_.planes = r.u32();
        area_.rowPitch = r.u32();
        area_.colPitch = r.u32();
        // Rect holds signed coordinates, so values above INT32_MAX are refused before the
        // conversion.
        if (t > uint32_t(INT32_MAX) || l > uint32_t(INT32_MAX) || b > uint32_t(INT32_MAX) || rt > uint32_t(INT32_MAX))
            r.fail("has an area outside any image");
        area_.area = Rect(int32_t(t), int32_t(l), int32_t(b), int32_t(rt));
        // A zero pitch would keep forEach stepping by zero forever, and a zero plane count would
        // leave nothing to change.
        if (area_.planes == 0 || area_.rowPitch == 0 || area_.colPitch == 0 || area_.plane > 16 || area_.planes > 16)
            r.fail("has an empty plane range or a zero pitch");
    }
    bool isSupported() const override { return true; }

protected:
    // How many steps forEach takes on an image of `bounds` with `planes` planes: one per sample it
    // changes, and at least one per row and pixel of the grid it walks, also where the plane
    // range lies beyond the image's planes or no column of the grid falls inside the image.
    double touched(const Rect& bounds, uint32_t planes) const {
        const Rect a = intersect(area_.area, bounds);
        if (a.isEmpty()) return 0.0;
        // Rows (or columns) from..to-1 that lie on the grid starting at origin with this pitch.
        auto onGrid = [](int64_t origin, int64_t from, int64_t to, uint32_t pitch) -> double {
            // Rounds `from` up to the next grid line. Example: origin 10, from 13, to 20, pitch 4
            // gives first = 10 + (6 / 4) * 4 = 14, and then (19 - 14) / 4 + 1 = 2 lines (14 and
            // 18).
            const int64_t first = origin + (from - origin + pitch - 1) / pitch * pitch;
            return first < to ? double((to - 1 - first) / pitch + 1) : 0.0;
        };
        const double rows = onGrid(area_.area.top, a.top, a.bottom, area_.rowPitch);
        const double cols = onGrid(area_.area.left, a.left, a.right, area_.colPitch);
        // Counts the area planes that exist in the image. Example: area planes 1..3 on a 3-plane
        // image give min(4, 3) - 1 = 2.
        const uint32_t inRange = area_.plane < planes ? std::min(area_.plane + area_.planes, planes) - area_.plane : 0;
        // Example: 2 grid rows, 3 grid columns and no plane in range give max(2, 2 * 3 * 1) = 6,
        // one step per column visited even though no sample changes.
        return std::max(rows, rows * cols * std::max<uint32_t>(inRange, 1));
    }
    // Calls f(sample&, row index in area pitch units, column index in pitch units).
    template <class F>
    void forEach(Image& image, F f) const {
        // The area is clipped to the image first, so every row and column handed to `f` lies
        // inside the image.
        Rect a = intersect(area_.area, image.bounds());
        if (a.isEmpty()) return;
        // Planes beyond the image are dropped. When area_.plane itself lies past them, the plane
        // loop runs zero times.
        uint32_t p1 = std::min(area_.plane + area_.planes, image.planes());
        // Move the start onto the pitch grid of the area.
        int64_t top = area_.area.top + ((int64_t(a.top) - area_.area.top + area_.rowPitch - 1) / area_.rowPitch) * area_.rowPitch;
        int64_t left = area_.area.left + ((int64_t(a.left) - area_.area.left + area_.colPitch - 1) / area_.colPitch) * area_.colPitch;
        for (int64_t r = top; r < a.bottom; r += area_.rowPitch) {
            // The indices count grid steps from the area's own origin, not from the clipped start.
            // This keeps per-line values aligned with the rows and columns they were written for
            // after a trim.
            uint32_t ri = uint32_t((r - area_.area.top) / area_.rowPitch);
            for (int64_t c = left; c < a.right; c += area_.colPitch) {
                uint32_t ci = uint32_t((c - area_.area.left) / area_.colPitch);
                for (uint32_t p = area_.plane; p < p1; ++p) f(image.at(int32_t(r), int32_t(c), p), ri, ci, int32_t(r), int32_t(c), p);
            }
        }
    }
    OpcodeArea area_;
};

inline uint16_t clip16(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 65535.0) return 65535;
    return uint16_t(v + 0.5);
}

class MapTableOp : public AreaOpcode {
public:
    MapTableOp(uint32_t id, uint32_t v, uint32_t f, std::vector<uint8_t> p, BeReader& r) : AreaOpcode(id, v, f, std::move(p), r) {
        uint32_t n = r.u32();
        // An empty table has no entry to map to. More than 65536 entries could never be reached by
        // a 16-bit sample.
        if (n == 0 || n > 65536) r.fail("has a table of " + std::to_string(n) + " entries");
        table_.resize(n);
        for (uint32_t i = 0; i < n; ++i) table_[i] = r.u16();
    }
    void Apply(Image& image) const override {
        // Samples past the end of the table take its last entry. With 4 entries, the sample 200
        // maps to table_[3].
        const size_t last = table_.size() - 1;
        forEach(image, [&](uint16_t& s, uint32_t, uint32_t, int32_t, int32_t, uint32_t) { s = table_[std::min<size_t>(s, last)]; });
    }
    double Cost(const Rect& bounds, uint32_t planes) const override { return touched(bounds, planes); }

private:
    std::vector<uint16_t> table_;
};

class MapPolynomialOp : public AreaOpcode {
public:
    MapPolynomialOp(uint32_t id, uint32_t v, uint32_t f, std::vector<uint8_t> p, BeReader& r) : AreaOpcode(id, v, f, std::move(p), r) {
        uint32_t degree = r.u32();
        // Degree at most 8 means at most nine coefficients, read lowest power first.
        if (degree > 8) r.fail("has a polynomial of degree " + std::to_string(degree));
        for (uint32_t i = 0; i <= degree; ++i) coefficients_.push_back(r.f64());
    }
    void Apply(Image& image) const override {
        // Values are mapped on the 0..1 scale of 16-bit samples, through a table.
        std::vector<uint16_t> lut(65536);
        // The table is built once per Apply, so the per-sample work is one lookup. Sample x maps
        // to P(x / 65535) * 65535, clipped.
        for (uint32_t x = 0; x < 65536; ++x) {
            double t = x / 65535.0, y = 0.0;
            // Horner's rule, starting from the highest power. With coefficients {0, 1}, the sample
            // 32768 maps back to 32768.
            for (size_t k = coefficients_.size(); k-- > 0;) y = y * t + coefficients_[k];
            lut[x] = clip16(y * 65535.0);
        }
        forEach(image, [&](uint16_t& s, uint32_t, uint32_t, int32_t, int32_t, uint32_t) { s = lut[s]; });
    }
    double Cost(const Rect& bounds, uint32_t planes) const override {
        return kCostPolynomialTable + kCostPolynomial * touched(bounds, planes);
    }

private:
    std::vector<double> coefficients_;
};

// DeltaPerRow/Column and ScalePerRow/Column: one value per row or column of the area.
class PerLineOp : public AreaOpcode {
public:
    PerLineOp(uint32_t id, uint32_t v, uint32_t f, std::vector<uint8_t> p, BeReader& r) : AreaOpcode(id, v, f, std::move(p), r) {
        uint32_t n = r.u32();
        // The value count must fill the remaining bytes exactly. n = 3 needs exactly 12 bytes.
        if (uint64_t(n) * 4 != r.remaining()) r.fail("gives " + std::to_string(n) + " values but holds " + std::to_string(r.remaining() / 4));
        values_.resize(n);
        for (uint32_t i = 0; i < n; ++i) values_[i] = r.f32();
    }
    void Apply(Image& image) const override {
        const bool perRow = id() == kOpDeltaPerRow || id() == kOpScalePerRow;
        const bool delta = id() == kOpDeltaPerRow || id() == kOpDeltaPerColumn;
        forEach(image, [&](uint16_t& s, uint32_t ri, uint32_t ci, int32_t, int32_t, uint32_t) {
            uint32_t i = perRow ? ri : ci;
            // Grid lines beyond the value list leave the sample unchanged.
            if (i >= values_.size()) return;
            // Deltas are on the 0..1 scale of the samples.
            s = delta ? clip16(s + values_[i] * 65535.0) : clip16(s * double(values_[i]));
        });
    }
    double Cost(const Rect& bounds, uint32_t planes) const override { return kCostPerLine * touched(bounds, planes); }

private:
    std::vector<float> values_;
};

class GainMapOp : public AreaOpcode {
public:
    GainMapOp(uint32_t id, uint32_t v, uint32_t f, std::vector<uint8_t> p, BeReader& r) : AreaOpcode(id, v, f, std::move(p), r) {
        // Reads the point counts, spacings and origins (vertical before horizontal) and the map
        // plane count: 44 bytes before the gains.
        pointsV_ = r.u32();
        pointsH_ = r.u32();
        spacingV_ = r.f64();
        spacingH_ = r.f64();
        originV_ = r.f64();
        originH_ = r.f64();
        mapPlanes_ = r.u32();
        if (pointsV_ == 0 || pointsH_ == 0 || mapPlanes_ == 0 || mapPlanes_ > 16)
            r.fail("has an empty gain map");
        // The gains are stored row by row, with the map planes innermost, as indexed by `g` in
        // Apply. They must fill the rest of the parameters exactly.
        uint64_t n = uint64_t(pointsV_) * pointsH_ * mapPlanes_;
        if (n * 4 != r.remaining())
            r.fail("gives " + std::to_string(pointsV_) + " x " + std::to_string(pointsH_) + " x " +
                   std::to_string(mapPlanes_) + " gains but holds " + std::to_string(r.remaining() / 4));
        // Spacing only matters with two or more points along an axis, because a single point is
        // used for every position.
        if ((pointsV_ > 1 && !(spacingV_ > 0)) || (pointsH_ > 1 && !(spacingH_ > 0))) r.fail("has a gain map spacing that is not positive");
        gains_.resize(size_t(n));
        for (auto& g : gains_) g = r.f32();
    }
    void Apply(Image& image) const override {
        const Rect b = image.bounds();
        // Positions are taken relative to the image's own bounds, on a 0..1 scale. The max keeps
        // an empty dimension from causing a division by zero.
        const double h = std::max<uint32_t>(b.height(), 1), w = std::max<uint32_t>(b.width(), 1);
        // Turns a relative position into the grid index at or below it and the fraction towards
        // the next point. Positions before the origin, or at or past the last point, clamp to the
        // end point with fraction 0. Example: rel 0.6, origin 0, spacing 0.25 and 5 points give u
        // 2.4, i0 2, frac 0.4.
        auto coord = [](double rel, double origin, double spacing, uint32_t points, uint32_t& i0, double& frac) {
            double u = points > 1 ? (rel - origin) / spacing : 0.0;
            if (!(u > 0.0)) { i0 = 0; frac = 0.0; return; }
            if (u >= points - 1) { i0 = points - 1; frac = 0.0; return; }
            i0 = uint32_t(u);
            frac = u - i0;
        };
        forEach(image, [&](uint16_t& s, uint32_t, uint32_t, int32_t r, int32_t c, uint32_t p) {
            uint32_t v0, h0;
            double fv, fh;
            coord((r - b.top) / h, originV_, spacingV_, pointsV_, v0, fv);
            coord((c - b.left) / w, originH_, spacingH_, pointsH_, h0, fh);
            // At the last point the neighbour index stays on that point, so interpolation never
            // reads past the grid.
            uint32_t v1 = std::min(v0 + 1, pointsV_ - 1), h1 = std::min(h0 + 1, pointsH_ - 1);
            // Planes of the area past the map's planes reuse its last plane, so a one-plane map
            // serves every plane.
            uint32_t mp = std::min(p - area_.plane, mapPlanes_ - 1);
            auto g = [&](uint32_t vi, uint32_t hi) { return double(gains_[(size_t(vi) * pointsH_ + hi) * mapPlanes_ + mp]); };
            // Bilinear interpolation: first across between the two points of each grid row, then
            // down between the two results.
            double top = g(v0, h0) + (g(v0, h1) - g(v0, h0)) * fh;
            double bottom = g(v1, h0) + (g(v1, h1) - g(v1, h0)) * fh;
            s = clip16(s * (top + (bottom - top) * fv));
        });
    }
    double Cost(const Rect& bounds, uint32_t planes) const override { return kCostGainMap * touched(bounds, planes); }

private:
    uint32_t pointsV_, pointsH_, mapPlanes_;
    double spacingV_, spacingH_, originV_, originH_;
    std::vector<float> gains_;
};

class TrimBoundsOp : public Opcode {
public:
    TrimBoundsOp(uint32_t id, uint32_t v, uint32_t f, std::vector<uint8_t> p, BeReader& r) : Opcode(id, v, f, std::move(p)) {
        uint32_t t = r.u32(), l = r.u32(), b = r.u32(), rt = r.u32();
        // Refuses an empty or inverted rectangle when parsing. A rectangle that misses the image
        // is only refused when applied.
        if (t >= b || l >= rt || b > uint32_t(INT32_MAX) || rt > uint32_t(INT32_MAX)) r.fail("trims to an empty area");
        rect_ = Rect(int32_t(t), int32_t(l), int32_t(b), int32_t(rt));
    }
    bool isSupported() const override { return true; }
    void Apply(Image& image) const override {
        Rect a = intersect(rect_, image.bounds());
        if (a.isEmpty()) throwBadFormat("TrimBounds would leave an empty image");
        // Changes the image's bounds, so opcodes after this one see the trimmed image.
        image.Trim(a);
    }
    // Estimated at one step per sample of the image.
    double Cost(const Rect& bounds, uint32_t planes) const override { return samplesOf(bounds, planes); }

private:
    Rect rect_;
};

// Replaces bad pixels of a 2 x 2 Bayer mosaic by the mean of the nearest good pixels of the
// same colour. `phase` gives the colour at the image's top-left corner: 0 red, 1 green with red
// beside it, 2 green with blue beside it, 3 blue.
void repairPixel(Image& image, int32_t r, int32_t c, uint32_t phase, const std::function<bool(int32_t, int32_t)>& bad) {
    const Rect b = image.bounds();
    // The colour is decided by position relative to the image's top-left corner. With phase 0 (red
    // there), pixel (0,0) has equal parity and is not green, while (0,1) is green.
    const bool sameParity = ((r - b.top) & 1) == ((c - b.left) & 1);
    const bool green = sameParity == (phase == 1 || phase == 2);
    // Greens of a Bayer mosaic touch diagonally; reds and blues repeat at a distance of two.
    static const int kGreen[][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}, {-2, 0}, {2, 0}, {0, -2}, {0, 2}};
    static const int kOther[][2] = {{-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-2, -2}, {-2, 2}, {2, -2}, {2, 2}};
    const auto& offsets = green ? kGreen : kOther;
    double sum = 0.0;
    int n = 0;
    // Tries the four nearest candidates first. The four further ones are only used when none of
    // the nearest is usable.
    for (int pass = 0; pass < 2 && n == 0; ++pass) {
        for (int k = pass * 4; k < pass * 4 + 4; ++k) {
            int32_t rr = r + offsets[k][0], cc = c + offsets[k][1];
            // Neighbours outside the image, or bad themselves, are skipped.
            if (rr < b.top || rr >= b.bottom || cc < b.left || cc >= b.right || bad(rr, cc)) continue;
            sum += image.at(rr, cc);
            ++n;
        }
    }
    // When all eight candidates are skipped, the pixel keeps its value. The mean is rounded: 100,
    // 101 and 103 give 101.33, stored as 101.
    if (n) image.at(r, c) = uint16_t(sum / n + 0.5);
}

class FixBadPixelsConstantOp : public Opcode {
public:
    FixBadPixelsConstantOp(uint32_t id, uint32_t v, uint32_t f, std::vector<uint8_t> p, BeReader& r) : Opcode(id, v, f, std::move(p)) {
        constant_ = r.u32();
        phase_ = r.u32();
        if (phase_ > 3) r.fail("has Bayer phase " + std::to_string(phase_));
    }
    bool isSupported() const override { return true; }
    void Apply(Image& image) const override {
        // Only single-plane mosaic images are repaired. Any other image passes through unchanged,
        // which matches its zero cost.
        if (image.planes() != 1) return;
        const Image source = image;  // decide on the pixels as they were
        // Only pixels equal to the constant are changed, so a neighbour that passes this test
        // reads the same from `image` as from the copy.
        auto bad = [&](int32_t r, int32_t c) { return source.at(r, c) == constant_; };
        const Rect b = image.bounds();
        for (int32_t r = b.top; r < b.bottom; ++r)
            for (int32_t c = b.left; c < b.right; ++c)
                if (source.at(r, c) == constant_) repairPixel(image, r, c, phase_, bad);
    }
    double Cost(const Rect& bounds, uint32_t planes) const override {
        // Counted as its slowest case: every sample bad and repaired.
        return planes == 1 ? kCostRepair * samplesOf(bounds, planes) : 0.0;
    }

private:
    uint32_t constant_, phase_;
};

class FixBadPixelsListOp : public Opcode {
public:
    FixBadPixelsListOp(uint32_t id, uint32_t v, uint32_t f, std::vector<uint8_t> p, BeReader& r) : Opcode(id, v, f, std::move(p)) {
        phase_ = r.u32();
        uint32_t points = r.u32(), rects = r.u32();
        if (phase_ > 3) r.fail("has Bayer phase " + std::to_string(phase_));
        // Each point takes 8 bytes (row, column) and each rectangle 16 (top, left, bottom, right).
        // Together they must fill the rest exactly: 2 points and 1 rectangle need 32 bytes.
        if (uint64_t(points) * 8 + uint64_t(rects) * 16 != r.remaining())
            r.fail("lists " + std::to_string(points) + " points and " + std::to_string(rects) + " rectangles that do not fit its size");
        for (uint32_t i = 0; i < points; ++i) {
            uint32_t row = r.u32(), col = r.u32();
            // Coordinates are clamped so the later conversion to int32_t stays in range.
            points_.push_back({std::min<uint32_t>(row, INT32_MAX - 1), std::min<uint32_t>(col, INT32_MAX - 1)});
        }
        for (uint32_t i = 0; i < rects; ++i) {
            uint32_t t = r.u32(), l = r.u32(), b = r.u32(), rt = r.u32();
            rects_.emplace_back(int32_t(std::min<uint32_t>(t, INT32_MAX)), int32_t(std::min<uint32_t>(l, INT32_MAX)),
                                int32_t(std::min<uint32_t>(b, INT32_MAX)), int32_t(std::min<uint32_t>(rt, INT32_MAX)));
        }
    }
    bool isSupported() const override { return true; }
    void Apply(Image& image) const override {
        if (image.planes() != 1) return;
        const Rect b = image.bounds();
        // One byte per pixel of the image, marking the pixels to repair.
        std::vector<uint8_t> mask(size_t(b.width()) * b.height(), 0);
        auto mark = [&](int32_t r, int32_t c) { mask[size_t(r - b.top) * b.width() + size_t(c - b.left)] = 1; };
        for (const auto& pt : points_) {
            int32_t r = int32_t(pt[0]), c = int32_t(pt[1]);
            // Points outside the image are ignored. Rectangles are clipped to the image below.
            if (r >= b.top && r < b.bottom && c >= b.left && c < b.right) mark(r, c);
        }
        for (const Rect& rc : rects_) {
            Rect a = intersect(rc, b);
            for (int32_t r = a.top; r < a.bottom; ++r)
                for (int32_t c = a.left; c < a.right; ++c) mark(r, c);
        }
        auto bad = [&](int32_t r, int32_t c) { return mask[size_t(r - b.top) * b.width() + size_t(c - b.left)] != 0; };
        // The mask never changes during the scan, so already repaired pixels still count as bad
        // for the pixels after them.
        for (int32_t r = b.top; r < b.bottom; ++r)
            for (int32_t c = b.left; c < b.right; ++c)
                if (bad(r, c)) repairPixel(image, r, c, phase_, bad);
    }
    double Cost(const Rect& bounds, uint32_t planes) const override {
        if (planes != 1) return 0.0;
        // The mask and the scan are a pass; rectangles are marked pixel by pixel, also where they
        // overlap; each marked pixel is repaired once.
        const double samples = samplesOf(bounds, planes);
        double marked = double(points_.size());
        for (const Rect& rc : rects_) marked += samplesOf(intersect(rc, bounds), 1);
        // Example: a 100 x 100 image with 5 points and one 10 x 10 rectangle gives 10000 + 105 +
        // 15 * 105 = 11680.
        return samples + marked + (kCostRepair - 1.0) * std::min(marked, samples);
    }

private:
    uint32_t phase_;
    std::vector<std::array<uint32_t, 2>> points_;
    std::vector<Rect> rects_;
};

}  // namespace

// Unknown ids fall back to a numeric label, such as "Opcode 99".
std::string Opcode::name() const {
    const char* n = opcodeName(id_);
    return n ? n : "Opcode " + std::to_string(id_);
}

// The base behaviour for opcodes without their own Apply: it always throws, naming the opcode.
void Opcode::Apply(Image&) const {
    throwError(kErrorNotYetImplemented, "The opcode " + name() + " cannot be applied to raw data");
}

OpcodeList OpcodeList::Parse(const std::vector<uint8_t>& bytes, const std::string& what) {
    OpcodeList list;
    list.what_ = what;
    // Empty bytes give an empty list that keeps only its label.
    if (bytes.empty()) return list;
    BeReader r(bytes.data(), bytes.size(), what);
    uint32_t n = r.u32();
    // Each opcode needs at least its 16-byte header, so an impossible count is refused before the
    // loop. Example: 3 opcodes need 48 bytes after the count.
    if (uint64_t(n) * 16 > r.remaining())
        r.fail("claims " + std::to_string(n) + " opcodes in " + std::to_string(bytes.size()) + " bytes");
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t id = r.u32(), version = r.u32(), flags = r.u32(), size = r.u32();
        // `take` refuses a size that runs past the end of the list.
        const uint8_t* p = r.take(size);
        // The opcode keeps its own copy of the bytes, so Serialize can write them back unchanged.
        std::vector<uint8_t> params(p, p + size);
        // Each opcode gets its own reader over just its parameters, so it cannot read into the
        // next opcode. Errors read, for example, "...: opcode 2 (GainMap) is truncated".
        BeReader pr(p, size, what + ": opcode " + std::to_string(i + 1) + " (" +
                                 (opcodeName(id) ? opcodeName(id) : "id " + std::to_string(id)) + ")");
        std::shared_ptr<const Opcode> op;
        switch (id) {
        case kOpFixBadPixelsConstant: op = std::make_shared<FixBadPixelsConstantOp>(id, version, flags, params, pr); break;
        case kOpFixBadPixelsList: op = std::make_shared<FixBadPixelsListOp>(id, version, flags, params, pr); break;
        case kOpTrimBounds: op = std::make_shared<TrimBoundsOp>(id, version, flags, params, pr); break;
        case kOpMapTable: op = std::make_shared<MapTableOp>(id, version, flags, params, pr); break;
        case kOpMapPolynomial: op = std::make_shared<MapPolynomialOp>(id, version, flags, params, pr); break;
        case kOpGainMap: op = std::make_shared<GainMapOp>(id, version, flags, params, pr); break;
        case kOpDeltaPerRow: case kOpDeltaPerColumn: case kOpScalePerRow: case kOpScalePerColumn:
            op = std::make_shared<PerLineOp>(id, version, flags, params, pr);
            break;
        // Ids without a class here are kept without parsing their parameters.
        default: op = std::make_shared<UnknownOpcode>(id, version, flags, params); break;
        }
        list.opcodes_.push_back(std::move(op));
    }
    return list;
}

// Unsupported opcodes add nothing, because Apply either skips them or throws on them.
double OpcodeList::Cost(const Rect& bounds, uint32_t planes) const {
    double cost = 0.0;
    for (const auto& op : opcodes_)
        if (op->isSupported()) cost += op->Cost(bounds, planes);
    return cost;
}

// Returns the largest minVersion in the list, counting optional opcodes only when asked; an empty
// list gives 0.
uint32_t OpcodeList::MinVersion(bool includeOptional) const {
    uint32_t v = 0;
    for (const auto& op : opcodes_)
        if (includeOptional || !op->isOptional()) v = std::max(v, op->minVersion());
    return v;
}

// Follows the layout Parse reads: the count, then for each opcode its id, version, flags, size and
// stored bytes. An empty list gives no bytes at all, which Parse reads back as an empty list.
std::vector<uint8_t> OpcodeList::Serialize() const {
    std::vector<uint8_t> out;
    if (opcodes_.empty()) return out;
    auto put = [&](uint32_t v) { appendU32(out, v, kBigEndian); };
    put(uint32_t(opcodes_.size()));
    for (const auto& op : opcodes_) {
        put(op->id());
        put(op->minVersion());
        put(op->flags());
        put(uint32_t(op->parameters().size()));
        out.insert(out.end(), op->parameters().begin(), op->parameters().end());
    }
    return out;
}

// Opcodes run in list order, each on the image the one before it left, so a TrimBounds changes the
// bounds seen by everything after it.
void OpcodeList::Apply(Image& image) const {
    for (const auto& op : opcodes_) {
        if (!op->isSupported()) {
            if (op->isOptional()) continue;
            throwError(kErrorNotYetImplemented, (what_.empty() ? std::string("Opcode list") : what_) +
                                                     ": the required opcode " + op->name() + " is not supported");
        }
        op->Apply(image);
    }
}

}  // namespace dng
