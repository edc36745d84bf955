#pragma once
// Small value types of the DNG layer: rationals, rectangles, matrices.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dng {

struct URational {
    uint32_t n = 0, d = 0;
    // A zero denominator counts as 0.
    double value() const { return d ? double(n) / double(d) : 0.0; }
    bool operator==(const URational& o) const { return n == o.n && d == o.d; }
};

struct SRational {
    int32_t n = 0, d = 0;
    double value() const { return d ? double(n) / double(d) : 0.0; }
    bool operator==(const SRational& o) const { return n == o.n && d == o.d; }
};

// A pixel rectangle: rows top .. bottom-1, columns left .. right-1.
struct Rect {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    Rect() = default;
    Rect(int32_t t, int32_t l, int32_t b, int32_t r) : top(t), left(l), bottom(b), right(r) {}
    bool isEmpty() const { return bottom <= top || right <= left; }
    // right - left and bottom - top, 0 when negative; an overflow throws kErrorUnknown with
    // "Overflow computing rectangle width" / "... height".
    uint32_t width() const;
    uint32_t height() const;
    bool operator==(const Rect& o) const {
        return top == o.top && left == o.left && bottom == o.bottom && right == o.right;
    }
    bool operator!=(const Rect& o) const { return !(*this == o); }
};

Rect intersect(const Rect& a, const Rect& b);

// A dense row-major matrix of doubles; empty when absent.
struct Matrix {
    uint32_t rows = 0, cols = 0;
    std::vector<double> v;
    Matrix() = default;
    Matrix(uint32_t r, uint32_t c) : rows(r), cols(c), v(size_t(r) * c, 0.0) {}
    bool isEmpty() const { return rows == 0 || cols == 0; }
    double& operator()(uint32_t r, uint32_t c) { return v[size_t(r) * cols + c]; }
    double operator()(uint32_t r, uint32_t c) const { return v[size_t(r) * cols + c]; }
    bool operator==(const Matrix& o) const { return rows == o.rows && cols == o.cols && v == o.v; }
};

}  // namespace dng
