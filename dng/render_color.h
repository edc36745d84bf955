#pragma once
// Colour math of rendering: from camera colour to XYZ (D50) by a negative's matrices and white
// balance, and on to the final colour space.

#include <array>
#include <cstdint>
#include <string>

#include "dng/mat3.h"

namespace dng {

struct NegativeMetadata;

// Correlated colour temperature (kelvin) of a chromaticity, and the temperature of an EXIF
// light source code (0 when unknown).
double temperatureOf(double x, double y);
double illuminantTemperature(uint32_t lightSource);

struct CameraToXYZ {
    Mat3 matrix{};        // camera RGB (scaled 0..1 of white) to XYZ D50, camera white at Y = 1
    Vec3 cameraWhite{1, 1, 1};      // the as-shot neutral scaled to a largest value of 1
    double whiteX = 0, whiteY = 0;  // chromaticity of the as-shot white
    bool fromMatrices = false;      // false: identity fallback (no usable colour matrix)
    std::string problem;            // why the fallback was taken
};

// Camera to XYZ (D50) for a three-channel negative: the colour matrices interpolated by the
// as-shot white's temperature, with camera calibration and analog balance, and forward matrices
// when the file has them; a Bradford adaptation from the as-shot white to D50. Never fails: a
// negative without usable matrices gets the identity (with white balance from its neutral).
CameraToXYZ cameraToXYZ(const NegativeMetadata& meta);

// XYZ (D50) to linear sRGB (D65), Bradford-adapted.
const Mat3& xyzD50ToLinearSRGB();

}  // namespace dng
