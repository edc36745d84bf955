#include "dng/render_color.h"

#include <algorithm>
#include <cmath>

#include "dng/negative.h"

namespace dng {

double temperatureOf(double x, double y) {
    // McCamy's approximation, good to a few kelvin over the range of real illuminants.
    if (std::fabs(0.1858 - y) < 1e-9) return 50000.0;
    const double n = (x - 0.3320) / (0.1858 - y);
    const double t = ((449.0 * n + 3525.0) * n + 6823.3) * n + 5520.33;
    return std::clamp(t, 1000.0, 50000.0);
}

double illuminantTemperature(uint32_t lightSource) {
    switch (lightSource) {
        case 1: case 4: case 9: return 5500;   // daylight, flash, fine weather
        case 2: case 14: return 4150;          // fluorescent, cool white fluorescent
        case 3: return 2850;                   // tungsten
        case 10: return 6500;                  // cloudy
        case 11: return 7500;                  // shade
        case 12: return 6430;                  // daylight fluorescent
        case 13: return 5000;                  // day white fluorescent
        case 15: return 3450;                  // white fluorescent
        case 16: return 2940;                  // warm white fluorescent
        case 17: return 2856;                  // standard light A
        case 18: return 4874;                  // B
        case 19: return 6774;                  // C
        case 20: return 5503;                  // D55
        case 21: return 6504;                  // D65
        case 22: return 7504;                  // D75
        case 23: return 5003;                  // D50
        case 24: return 3200;                  // ISO studio tungsten
        default: return 0;
    }
}

namespace {

const Vec3 kD50 = {0.9642, 1.0, 0.8249};

Mat3 fromMatrix(const Matrix& m) {
    Mat3 r{};
    for (size_t i = 0; i < 9; ++i) r[i] = m.v[i];
    return r;
}

bool usable(const Matrix& m, uint32_t rows, uint32_t cols) {
    if (m.rows != rows || m.cols != cols || m.v.size() != size_t(rows) * cols) return false;
    bool nonZero = false;
    for (double v : m.v) {
        if (!std::isfinite(v)) return false;
        nonZero = nonZero || v != 0.0;
    }
    return nonZero;
}

Mat3 diagonal(const Vec3& v) { return {v[0], 0, 0, 0, v[1], 0, 0, 0, v[2]}; }

Mat3 identity() { return diagonal({1, 1, 1}); }

Vec3 xyToXYZ(double x, double y) { return {x / y, 1.0, (1.0 - x - y) / y}; }

// Bradford adaptation from a white to another.
Mat3 bradford(const Vec3& from, const Vec3& to) {
    static const Mat3 kM = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
    Mat3 inv;
    invert(kM, inv);
    const Vec3 a = multiply(kM, from), b = multiply(kM, to);
    Vec3 scale{};
    for (int i = 0; i < 3; ++i) scale[size_t(i)] = std::fabs(a[size_t(i)]) > 1e-12 ? b[size_t(i)] / a[size_t(i)] : 1.0;
    return multiply(inv, multiply(diagonal(scale), kM));
}

// Weight of the first calibration for a white of temperature t, by inverse temperature.
double weightOfFirst(const NegativeMetadata& meta, double t) {
    const double t1 = illuminantTemperature(meta.calibrationIlluminant1);
    const double t2 = illuminantTemperature(meta.calibrationIlluminant2);
    if (t1 <= 0 || t2 <= 0 || t1 == t2) return 1.0;
    const double g = (1.0 / t - 1.0 / t2) / (1.0 / t1 - 1.0 / t2);
    return std::clamp(g, 0.0, 1.0);
}

Mat3 blend(const Mat3& a, const Mat3& b, double wa) {
    Mat3 r;
    for (size_t i = 0; i < 9; ++i) r[i] = wa * a[i] + (1 - wa) * b[i];
    return r;
}

struct Calibration {
    Mat3 cm1, cm2, cc1, cc2, fm1, fm2, ab;
    bool haveCm2 = false, haveFm = false, haveFm2 = false;
};

// AB * CC * CM for a white of temperature t (the XYZ to camera matrix).
Mat3 xyzToCamera(const Calibration& c, double w) {
    const Mat3 cm = c.haveCm2 ? blend(c.cm1, c.cm2, w) : c.cm1;
    const Mat3 cc = c.haveCm2 ? blend(c.cc1, c.cc2, w) : c.cc1;
    return multiply(c.ab, multiply(cc, cm));
}

}  // namespace

const Mat3& xyzD50ToLinearSRGB() {
    static const Mat3 kM = {3.1338561, -1.6168667, -0.4906146, -0.9787684, 1.9161415, 0.0334540,
                            0.0719453, -0.2289914, 1.4052427};
    return kM;
}

namespace {

// The as-shot neutral as camera values; 1 for each channel, and `have` false, when the file
// gives none that is usable.
Vec3 asShotNeutralOf(const NegativeMetadata& meta, bool& have) {
    Vec3 neutral = {1, 1, 1};
    have = false;
    if (meta.asShotNeutral.size() == 3) {
        bool ok = true;
        for (int i = 0; i < 3; ++i) {
            neutral[size_t(i)] = meta.asShotNeutral[size_t(i)].value();
            ok = ok && neutral[size_t(i)] > 0 && std::isfinite(neutral[size_t(i)]);
        }
        have = ok;
        if (!ok) neutral = {1, 1, 1};
    }
    return neutral;
}

// What a negative whose matrices cannot be used gets: camera RGB taken as linear sRGB
// primaries, white-balanced by the neutral.
CameraToXYZ neutralPrimaries(const Vec3& neutral, const std::string& why) {
    CameraToXYZ out;
    out.problem = why;
    out.whiteX = 0.3457;
    out.whiteY = 0.3585;
    Mat3 srgbToXyz;
    invert(xyzD50ToLinearSRGB(), srgbToXyz);
    const double maxN = std::max({neutral[0], neutral[1], neutral[2]});
    out.matrix = multiply(srgbToXyz, diagonal({maxN / neutral[0], maxN / neutral[1], maxN / neutral[2]}));
    out.cameraWhite = {neutral[0] / maxN, neutral[1] / maxN, neutral[2] / maxN};
    return out;
}

// The usable matrices of a three-channel negative with a colour matrix; identities where
// calibration or analog balance are missing.
Calibration calibrationOf(const NegativeMetadata& meta) {
    Calibration c;
    c.cm1 = fromMatrix(meta.colorMatrix1);
    c.haveCm2 = usable(meta.colorMatrix2, 3, 3) && meta.calibrationIlluminant2 != 0;
    c.cm2 = c.haveCm2 ? fromMatrix(meta.colorMatrix2) : c.cm1;
    c.cc1 = usable(meta.cameraCalibration1, 3, 3) ? fromMatrix(meta.cameraCalibration1) : identity();
    c.cc2 = usable(meta.cameraCalibration2, 3, 3) ? fromMatrix(meta.cameraCalibration2) : identity();
    c.haveFm = usable(meta.forwardMatrix1, 3, 3);
    c.haveFm2 = c.haveFm && usable(meta.forwardMatrix2, 3, 3);
    if (c.haveFm) c.fm1 = fromMatrix(meta.forwardMatrix1);
    c.fm2 = c.haveFm2 ? fromMatrix(meta.forwardMatrix2) : c.fm1;
    Vec3 ab = {1, 1, 1};
    if (meta.analogBalance.size() == 3)
        for (int i = 0; i < 3; ++i) {
            const double v = meta.analogBalance[size_t(i)].value();
            if (v > 0 && std::isfinite(v)) ab[size_t(i)] = v;
        }
    c.ab = diagonal(ab);
    return c;
}

// The as-shot white (x, y, starting at D50): given as a chromaticity, with the neutral made
// from it, or found from the neutral by iteration (the matrix to invert depends on the white's
// temperature). Returns why it cannot be found, empty when it was.
std::string findAsShotWhite(const NegativeMetadata& meta, const Calibration& c, bool haveNeutral, Vec3& neutral,
                            double& x, double& y) {
    if (!haveNeutral && meta.hasAsShotWhiteXY && meta.asShotWhiteXY[0].value() > 0 && meta.asShotWhiteXY[1].value() > 0) {
        x = meta.asShotWhiteXY[0].value();
        y = meta.asShotWhiteXY[1].value();
        Mat3 m = xyzToCamera(c, weightOfFirst(meta, temperatureOf(x, y)));
        neutral = multiply(m, xyToXYZ(x, y));
        const double maxN = std::max({neutral[0], neutral[1], neutral[2]});
        if (!(maxN > 0)) return "the as-shot white gives no usable neutral";
        for (double& v : neutral) v = std::max(v / maxN, 1e-6);
        return {};
    }
    for (int iteration = 0; iteration < 30; ++iteration) {
        Mat3 inv;
        if (!invert(xyzToCamera(c, weightOfFirst(meta, temperatureOf(x, y))), inv))
            return "the colour matrix cannot be inverted";
        const Vec3 xyz = multiply(inv, neutral);
        const double sum = xyz[0] + xyz[1] + xyz[2];
        if (!(sum > 0) || !(xyz[1] > 0)) return "the as-shot neutral is not a colour";
        const double nx = std::clamp(xyz[0] / sum, 0.05, 0.8), ny = std::clamp(xyz[1] / sum, 0.05, 0.8);
        const bool done = std::fabs(nx - x) + std::fabs(ny - y) < 1e-7;
        x = nx;
        y = ny;
        if (done) break;
    }
    return {};
}

// Camera to XYZ (D50) at the as-shot white (x, y): through the forward matrices when the file
// has them, else the inverted colour matrices and a Bradford adaptation. Returns why it cannot
// be made, empty when it was.
std::string cameraToD50(const NegativeMetadata& meta, const Calibration& c, const Vec3& neutral, double x, double y,
                        Mat3& toD50) {
    const double w = weightOfFirst(meta, temperatureOf(x, y));
    const Mat3 abcc = multiply(c.ab, c.haveCm2 ? blend(c.cc1, c.cc2, w) : c.cc1);
    if (c.haveFm) {
        Mat3 abccInv;
        if (!invert(abcc, abccInv)) return "the camera calibration cannot be inverted";
        const Vec3 reference = multiply(abccInv, neutral);
        if (reference[0] <= 0 || reference[1] <= 0 || reference[2] <= 0) return "the as-shot neutral is not a colour";
        const Mat3 fm = c.haveFm2 ? blend(c.fm1, c.fm2, w) : c.fm1;
        toD50 = multiply(fm, multiply(diagonal({1 / reference[0], 1 / reference[1], 1 / reference[2]}), abccInv));
    } else {
        Mat3 camToXyz;
        if (!invert(xyzToCamera(c, w), camToXyz)) return "the colour matrix cannot be inverted";
        toD50 = multiply(bradford(xyToXYZ(x, y), kD50), camToXyz);
    }
    return {};
}

}  // namespace

CameraToXYZ cameraToXYZ(const NegativeMetadata& meta) {
    bool haveNeutral = false;
    Vec3 neutral = asShotNeutralOf(meta, haveNeutral);
    if (meta.colorChannels != 3) return neutralPrimaries(neutral, "the negative does not have three colour channels");
    if (!usable(meta.colorMatrix1, 3, 3)) return neutralPrimaries(neutral, "the negative has no colour matrix");
    const Calibration c = calibrationOf(meta);
    double x = 0.3457, y = 0.3585;
    Mat3 toD50;
    std::string problem = findAsShotWhite(meta, c, haveNeutral, neutral, x, y);
    if (problem.empty()) problem = cameraToD50(meta, c, neutral, x, y, toD50);
    if (!problem.empty()) return neutralPrimaries(neutral, problem);

    // The camera's clipping white (the neutral scaled to a largest value of 1) maps to Y = 1.
    const double maxN = std::max({neutral[0], neutral[1], neutral[2]});
    const Vec3 white = multiply(toD50, Vec3{neutral[0] / maxN, neutral[1] / maxN, neutral[2] / maxN});
    if (!(white[1] > 1e-9) || !std::isfinite(white[1]))
        return neutralPrimaries(neutral, "the colour matrices map white to black");
    for (double& v : toD50) v /= white[1];
    CameraToXYZ out;
    out.whiteX = x;
    out.whiteY = y;
    out.matrix = toD50;
    out.cameraWhite = {neutral[0] / maxN, neutral[1] / maxN, neutral[2] / maxN};
    out.fromMatrices = true;
    return out;
}

}  // namespace dng
