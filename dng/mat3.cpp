/*
 * Multiplies, inverts and judges row-major 3 x 3 matrices; invertibleForColour builds on invert
 * and a column-sum norm to refuse matrices whose inverse would be mostly rounding.
 */
#include "dng/mat3.h"

#include <algorithm>
#include <cmath>

namespace dng {

Mat3 multiply(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[size_t(i * 3 + j)] += a[size_t(i * 3 + k)] * b[size_t(k * 3 + j)];
    return r;
}

Vec3 multiply(const Mat3& a, const Vec3& v) {
    Vec3 r{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) r[size_t(i)] += a[size_t(i * 3 + k)] * v[size_t(k)];
    return r;
}

bool invert(const Mat3& m, Mat3& inv) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    // Cofactor expansion along the first row; the inverse below is the transposed cofactors
    // divided by this determinant.
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // A non-finite or near-zero determinant reports singular and leaves inv unchanged.
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    inv = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
           (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
           (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
    return true;
}

namespace {

// The largest column sum of absolute values.
double norm1(const Mat3& m) {
    double most = 0;
    for (int col = 0; col < 3; ++col)
        most = std::max(most, std::fabs(m[size_t(col)]) + std::fabs(m[size_t(3 + col)]) + std::fabs(m[size_t(6 + col)]));
    return most;
}

}  // namespace

bool invertibleForColour(const Mat3& m) {
    Mat3 inv;
    if (!invert(m, inv)) return false;
    // Example: the identity and its inverse both have norm 1, so 1 / product = 1 passes; a product
    // above 1e6 fails.
    const double product = norm1(m) * norm1(inv);
    return std::isfinite(product) && product > 0 && 1.0 / product >= 1e-6;
}

}  // namespace dng
