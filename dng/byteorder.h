#pragma once
// Unsigned values in bytes of either order: TIFF files come in both ("II" and "MM"), opcode
// lists are always big-endian, and what this layer writes is little-endian.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dng {

constexpr bool kBigEndian = true, kLittleEndian = false;

// The unsigned value of the `bytes` (1 to 8) bytes at `p`.
inline uint64_t loadUnsigned(const uint8_t* p, unsigned bytes, bool bigEndian) {
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= uint64_t(p[bigEndian ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
    return v;
}

inline uint16_t loadU16(const uint8_t* p, bool bigEndian) {
    return uint16_t(bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
}

inline uint32_t loadU32(const uint8_t* p, bool bigEndian) {
    return uint32_t(loadUnsigned(p, 4, bigEndian));
}

// Stores the low `bytes` (1 to 8) bytes of `v` at `p`.
inline void storeUnsigned(uint8_t* p, uint64_t v, unsigned bytes, bool bigEndian) {
    for (unsigned i = 0; i < bytes; ++i) p[bigEndian ? bytes - 1 - i : i] = uint8_t(v >> (8 * i));
}

inline void appendUnsigned(std::vector<uint8_t>& out, uint64_t v, unsigned bytes, bool bigEndian) {
    out.resize(out.size() + bytes);
    storeUnsigned(out.data() + out.size() - bytes, v, bytes, bigEndian);
}

inline void appendU16(std::vector<uint8_t>& out, uint16_t v, bool bigEndian) { appendUnsigned(out, v, 2, bigEndian); }
inline void appendU32(std::vector<uint8_t>& out, uint32_t v, bool bigEndian) { appendUnsigned(out, v, 4, bigEndian); }

// `count` 16-bit samples as little-endian bytes (2 * count of them at `dst`), as written files
// and digests hold them.
inline void storeSamplesLittleEndian(uint8_t* dst, const uint16_t* src, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        dst[2 * i] = uint8_t(src[i]);
        dst[2 * i + 1] = uint8_t(src[i] >> 8);
    }
}

}  // namespace dng
