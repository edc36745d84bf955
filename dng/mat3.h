#pragma once
// 3 x 3 matrix arithmetic shared by the reader (judging a frame's colour matrix) and the colour
// math of rendering.

#include <array>

namespace dng {

using Mat3 = std::array<double, 9>;  // row-major 3 x 3
using Vec3 = std::array<double, 3>;

Mat3 multiply(const Mat3& a, const Mat3& b);
Vec3 multiply(const Mat3& a, const Vec3& v);
// False when the matrix is singular.
bool invert(const Mat3& m, Mat3& inverse);
// Whether colour can be taken through the matrix and back: it inverts, and it is not so close to
// singular that the inverse is mostly rounding (a reciprocal condition number, in the 1-norm, of
// at least 1e-6; raw editors do this maths in single precision). Real camera matrices lie
// between 0.1 and 0.3.
bool invertibleForColour(const Mat3& m);

}  // namespace dng
