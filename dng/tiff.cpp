/*
 * Decodes the value bytes of a TiffEntry in its stored byte order. Each accessor first checks the
 * type size, the index against count and the byte length. When value i is absent it returns zero
 * or an empty rational rather than throwing. The conversions lean on one another: signedAt hands
 * rationals and floats to realAt, realAt hands integers back to signedAt or unsignedAt, and the
 * rational accessors scale floating values by 10000.
 */
#include "dng/tiff.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "dng/byteorder.h"

namespace dng {

uint32_t tiffTypeSize(uint16_t type) {
    switch (type) {
    // Sizes of one value: a RATIONAL is two 4-byte words, so 8.
    case kTypeByte: case kTypeAscii: case kTypeSByte: case kTypeUndefined: return 1;
    case kTypeShort: case kTypeSShort: return 2;
    case kTypeLong: case kTypeSLong: case kTypeFloat: case kTypeIfd: return 4;
    case kTypeRational: case kTypeSRational: case kTypeDouble: case kTypeLong8: case kTypeSLong8:
    case kTypeIfd8: return 8;
    default: return 0;
    }
}

bool TiffEntry::isInteger() const {
    switch (type) {
    case kTypeByte: case kTypeShort: case kTypeLong: case kTypeSByte: case kTypeSShort:
    // UNDEFINED counts as an integer type, so its bytes read as unsigned values.
    case kTypeSLong: case kTypeLong8: case kTypeSLong8: case kTypeIfd: case kTypeIfd8: case kTypeUndefined:
        return true;
    default: return false;
    }
}

bool TiffEntry::isReal() const {
    return isInteger() || type == kTypeRational || type == kTypeSRational || type == kTypeFloat ||
           type == kTypeDouble;
}

uint64_t TiffEntry::unsignedAt(uint32_t i) const {
    int64_t s = signedAt(i);
    // Unsigned types are read directly rather than through signedAt, so a LONG8 above INT64_MAX
    // keeps its full value.
    if (type == kTypeByte || type == kTypeUndefined || type == kTypeShort || type == kTypeLong ||
        type == kTypeIfd || type == kTypeLong8 || type == kTypeIfd8) {
        uint32_t sz = tiffTypeSize(type);
        if (size_t(i + 1) * sz > data.size()) return 0;
        return loadUnsigned(data.data() + size_t(i) * sz, sz, bigEndian);
    }
    // Negative signed or real values give 0; an SSHORT of -5 reads as 0.
    if (s < 0) return 0;
    return uint64_t(s);
}

int64_t TiffEntry::signedAt(uint32_t i) const {
    uint32_t sz = tiffTypeSize(type);
    if (sz == 0 || i >= count || size_t(i + 1) * sz > data.size()) return 0;
    const uint8_t* p = data.data() + size_t(i) * sz;
    switch (type) {
    case kTypeSByte: return int8_t(p[0]);
    case kTypeSShort: return int16_t(loadUnsigned(p, 2, bigEndian));
    case kTypeSLong: return int32_t(loadUnsigned(p, 4, bigEndian));
    case kTypeSLong8: return int64_t(loadUnsigned(p, 8, bigEndian));
    case kTypeRational: case kTypeSRational: case kTypeFloat: case kTypeDouble: {
        double v = realAt(i);
        // The negated test also catches NaN; magnitudes near INT64_MAX give 0 instead of an
        // undefined conversion, and the cast truncates, so 2.7 gives 2.
        if (!(std::fabs(v) < 9.2e18)) return 0;
        return int64_t(v);
    }
    default: return int64_t(loadUnsigned(p, sz, bigEndian));
    }
}

double TiffEntry::realAt(uint32_t i) const {
    uint32_t sz = tiffTypeSize(type);
    if (sz == 0 || i >= count || size_t(i + 1) * sz > data.size()) return 0.0;
    const uint8_t* p = data.data() + size_t(i) * sz;
    switch (type) {
    case kTypeRational: {
        uint32_t n = uint32_t(loadUnsigned(p, 4, bigEndian)), d = uint32_t(loadUnsigned(p + 4, 4, bigEndian));
        // A RATIONAL of 3/2 gives 1.5; a zero denominator gives 0.
        return d ? double(n) / double(d) : 0.0;
    }
    case kTypeSRational: {
        int32_t n = int32_t(loadUnsigned(p, 4, bigEndian)), d = int32_t(loadUnsigned(p + 4, 4, bigEndian));
        return d ? double(n) / double(d) : 0.0;
    }
    case kTypeFloat: {
        uint32_t b = uint32_t(loadUnsigned(p, 4, bigEndian));
        float f;
        std::memcpy(&f, &b, 4);
        // NaN and infinities become 0; finiteAt tells them apart from a stored 0.
        return std::isfinite(f) ? double(f) : 0.0;
    }
    case kTypeDouble: {
        uint64_t b = loadUnsigned(p, 8, bigEndian);
        double d;
        std::memcpy(&d, &b, 8);
        return std::isfinite(d) ? d : 0.0;
    }
    case kTypeSByte: case kTypeSShort: case kTypeSLong: case kTypeSLong8: return double(signedAt(i));
    default: return double(unsignedAt(i));
    }
}

bool TiffEntry::finiteAt(uint32_t i) const {
    uint32_t sz = tiffTypeSize(type);
    // An absent value counts as finite: only stored non-finite values are reported.
    if (sz == 0 || i >= count || size_t(i + 1) * sz > data.size()) return true;
    const uint8_t* p = data.data() + size_t(i) * sz;
    switch (type) {
    // Only the denominator's raw bits matter, so 5/0 and -5/0 are both non-finite.
    case kTypeRational: case kTypeSRational: return loadUnsigned(p + 4, 4, bigEndian) != 0;
    case kTypeFloat: {
        uint32_t b = uint32_t(loadUnsigned(p, 4, bigEndian));
        float f;
        std::memcpy(&f, &b, 4);
        return std::isfinite(f);
    }
    case kTypeDouble: {
        uint64_t b = loadUnsigned(p, 8, bigEndian);
        double d;
        std::memcpy(&d, &b, 8);
        return std::isfinite(d);
    }
    default: return true;
    }
}

URational TiffEntry::urationalAt(uint32_t i) const {
    uint32_t sz = tiffTypeSize(type);
    if (sz == 0 || i >= count || size_t(i + 1) * sz > data.size()) return {};
    if (type == kTypeRational || type == kTypeSRational) {
        const uint8_t* p = data.data() + size_t(i) * sz;
        URational r{uint32_t(loadUnsigned(p, 4, bigEndian)), uint32_t(loadUnsigned(p + 4, 4, bigEndian))};
        // An SRATIONAL whose numerator and denominator differ in sign is negative and gives 0/1,
        // as -3/2 does; 0/-5 passes because its numerator is 0.
        if (type == kTypeSRational && (int32_t(r.n) < 0) != (int32_t(r.d) < 0) && r.n != 0) return {0, 1};
        // Both negative: both are negated through 64 bits, so -3/-2 becomes 3/2 and INT32_MIN does
        // not overflow.
        if (type == kTypeSRational && int32_t(r.d) < 0) { r.n = uint32_t(-int64_t(int32_t(r.n))); r.d = uint32_t(-int64_t(int32_t(r.d))); }
        return r;
    }
    if (type == kTypeFloat || type == kTypeDouble) {
        double v = realAt(i);
        // Zero, negative and non-finite values (which realAt gives as 0) become 0/1.
        if (!(v > 0)) return {0, 1};
        // At 429496.7295 or more, v * 10000 would not fit 32 bits, so the integer part over 1 is
        // used, capped at UINT32_MAX; 2.5 below it gives 25000/10000.
        if (v >= 4294967295.0 / 10000.0) return {v >= 4294967295.0 ? 4294967295u : uint32_t(v), 1};
        return {uint32_t(std::lround(v * 10000.0)), 10000};
    }
    // Integers are capped: a LONG8 of 5000000000 gives 4294967295/1.
    return {uint32_t(std::min<uint64_t>(unsignedAt(i), UINT32_MAX)), 1};
}

SRational TiffEntry::srationalAt(uint32_t i) const {
    uint32_t sz = tiffTypeSize(type);
    if (sz == 0 || i >= count || size_t(i + 1) * sz > data.size()) return {};
    if (type == kTypeSRational) {
        const uint8_t* p = data.data() + size_t(i) * sz;
        return {int32_t(loadUnsigned(p, 4, bigEndian)), int32_t(loadUnsigned(p + 4, 4, bigEndian))};
    }
    if (type == kTypeRational) {
        URational u = urationalAt(i);
        if (u.n <= uint32_t(INT32_MAX) && u.d <= uint32_t(INT32_MAX)) return {int32_t(u.n), int32_t(u.d)};
        // Halving both keeps the ratio about the same: 3000000000/1000000000 becomes
        // 1500000000/500000000.
        return {int32_t(u.n >> 1), int32_t(u.d >> 1)};
    }
    if (type == kTypeFloat || type == kTypeDouble) {
        double v = realAt(i);
        // 200000 * 10000 = 2e9 is close to INT32_MAX, so larger magnitudes saturate to
        // ±INT32_MAX/1; -1.25 gives -12500/10000.
        if (std::fabs(v) >= 200000.0) return {v < 0 ? -INT32_MAX : INT32_MAX, 1};
        return {int32_t(std::lround(v * 10000.0)), 10000};
    }
    int64_t s = signedAt(i);
    // Clamped symmetrically to ±INT32_MAX, so INT32_MIN is never produced.
    if (s > INT32_MAX) s = INT32_MAX;
    if (s < -INT32_MAX) s = -INT32_MAX;
    return {int32_t(s), 1};
}

std::string TiffEntry::text() const {
    size_t n = 0;
    while (n < data.size() && data[n] != 0) ++n;
    std::string s(reinterpret_cast<const char*>(data.data()), n);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace dng
