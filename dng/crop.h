#pragma once
// Where the default crop of a negative lies in an image of it (the stage-2 raw image that is
// written, the stage-3 image that is rendered).

#include <algorithm>

#include "dng/negative.h"

namespace dng {

// The default crop in pixels of the image, fractions kept.
struct CropArea {
    double left = 0, top = 0, width = 0, height = 0;
};

// The negative's default crop placed in an image of `imageWidth` x `imageHeight` pixels (at least
// 1 x 1): the origin is held inside the image, and a size under one pixel (none given) or one
// that runs past the far edge becomes the rest of the image from the origin on.
inline CropArea defaultCropWithin(const NegativeMetadata& meta, double imageWidth, double imageHeight) {
    auto axis = [](double origin, double size, double extent, double& outOrigin, double& outSize) {
        outOrigin = std::clamp(origin, 0.0, extent - 1);
        outSize = size < 1 || outOrigin + size > extent ? extent - outOrigin : size;
    };
    CropArea crop;
    axis(meta.defaultCropOriginH.value(), meta.defaultCropSizeH.value(), imageWidth, crop.left, crop.width);
    axis(meta.defaultCropOriginV.value(), meta.defaultCropSizeV.value(), imageHeight, crop.top, crop.height);
    return crop;
}

}  // namespace dng
