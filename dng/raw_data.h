#pragma once
// Decoding of the stored pixel data of one directory (strips or tiles; uncompressed, deflate or
// lossless JPEG; 8 to 16 bits) into a 16-bit image.

#include <cstdint>
#include <memory>
#include <string>

#include "dng/image.h"

namespace dng {

struct Ifd;
class Stream;

// Reads the whole image of `ifd` (integer samples of 1 to 16 bits). `what` names it in
// messages, e.g. "the raw image of a.dng". Refuses, before allocating, data whose stored size
// cannot hold the pixels it claims.
std::unique_ptr<Image> readIfdImage(Stream& stream, const Ifd& ifd, bool bigEndian, const std::string& what);

// Whether readIfdImage decodes data of this Compression value: uncompressed, deflate or lossless
// JPEG.
bool decodesCompression(uint32_t compression);

}  // namespace dng
