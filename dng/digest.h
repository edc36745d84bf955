#pragma once
// Digests of raw pixel data.

#include <array>
#include <cstdint>

namespace dng {

class Image;
using Digest = std::array<uint8_t, 16>;

// MD5 over every sample in row-scan order (planes interleaved), each as 16 bits little-endian.
Digest rawImageDigest(const Image& image);
// MD5 over the concatenated MD5s of tiles of tileWidth x tileHeight pixels (row-major tile
// order, edge tiles cut to the image), each tile digested like rawImageDigest.
Digest newRawImageDigest(const Image& image, uint32_t tileWidth = 256, uint32_t tileHeight = 256);

}  // namespace dng
