#pragma once
// Baseline (lossy, 8-bit) JPEG encoding, for the previews and thumbnails written into DNG files.

#include <cstdint>
#include <vector>

namespace dng::codec {

// Encodes width x height pixels of 1 (gray) or 3 (RGB) interleaved 8-bit samples, row-major,
// as a baseline JFIF-less JPEG stream at libjpeg quality 1..100. RGB is stored as YCbCr with
// 2x2 chroma subsampling below quality 90 and without subsampling from 90 on.
// Throws std::invalid_argument on bad parameters, std::runtime_error if libjpeg fails.
std::vector<uint8_t> encodeJpeg(const uint8_t* pixels, uint32_t width, uint32_t height,
                                uint32_t components, int quality);

}  // namespace dng::codec
