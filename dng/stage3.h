#pragma once
// Stage 3: the demosaiced, linear camera-colour image a negative renders from.

#include <cstdint>

namespace dng {

class Host;
class Negative;
class ImageWriter;

// Builds the negative's stage-3 image from its stage-2 image: a 2 x 2 Bayer mosaic becomes three
// planes of camera RGB (edge-aware demosaic); a one-plane image without a mosaic (monochrome)
// stays one plane, and an image that already has three planes is copied. `srcPlane` selects the
// plane of a multi-plane mosaic; -1 (the default) means the image's only one.
// Throws dng::Exception (100006) without a stage-2 image or for a mosaic this layer cannot
// interpolate.
void BuildStage3Image(Host& host, Negative& negative, int32_t srcPlane = -1);

// Replacing the negative by a reduced proxy is not supported: always throws dng::Exception
// (100001, "Not yet implemented").
void ConvertToProxy(Host& host, Negative& negative, ImageWriter& writer, uint32_t proxySize,
                    uint64_t proxyCount = 0);

}  // namespace dng
