#pragma once
// Rendering a negative's stage-3 image (linear camera colour) to an 8-bit picture in a final
// colour space, for thumbnails and previews.

#include <cstdint>
#include <memory>
#include <vector>

namespace dng {

class Host;
class Negative;
struct NegativeMetadata;

// Final colour spaces; the values are those of the preview colour space a DNG file records.
enum class ColorSpace : uint32_t { GrayGamma22 = 1, sRGB = 2 };

// An 8-bit picture: `planes` interleaved samples per pixel (1 gray, 3 RGB), rows one after another.
struct RenderedImage {
    uint32_t width = 0, height = 0, planes = 0;
    std::vector<uint8_t> pixels;
};

enum : uint32_t { kPixelType8Bit = 1 };

class Renderer {
public:
    Renderer(Host& /*host*/, const Negative& negative) : negative_(negative) {}

    void SetFinalSpace(ColorSpace space) { space_ = space; }
    void SetFinalPixelType(uint32_t type) { pixelType_ = type; }  // only kPixelType8Bit
    // Longer side of the result at most this many pixels (0: the full default-crop size).
    void SetMaximumSize(uint32_t size) { maximumSize_ = size; }

    // Renders the default-crop area of the stage-3 image: area downscale, camera colour to XYZ
    // (D50) by the negative's colour matrices and as-shot white, adaptation to the final space,
    // baseline exposure, a default tone curve and the final space's gamma. Orientation is not
    // applied (readers apply it). Throws dng::Exception when there is no stage-3 image.
    std::unique_ptr<RenderedImage> Render();

private:
    const Negative& negative_;
    ColorSpace space_ = ColorSpace::sRGB;
    uint32_t pixelType_ = kPixelType8Bit;
    uint32_t maximumSize_ = 0;
};

}  // namespace dng
