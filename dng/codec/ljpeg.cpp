#include "dng/codec/ljpeg.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "dng/byteorder.h"  // header-only: the codec library does not link the dng one

// Lossless (predictive, Huffman-coded) JPEG. Written here rather than taken from an IJG build:
// the 16-bit IJG library handles only 16-bit precision, while raw data in DNG files is commonly
// 10, 12 or 14 bits deep.

namespace dng::codec {
namespace {

enum : uint8_t {
    kSOF3 = 0xC3, kDHT = 0xC4, kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDRI = 0xDD,
    kRST0 = 0xD0, kRST7 = 0xD7, kTEM = 0x01,
};

[[noreturn]] void fail(const std::string& reason) {
    throw std::runtime_error("lossless JPEG: " + reason);
}

// ---------------------------------------------------------------- decoding

constexpr int kLookupBits = 9;

struct HuffmanTable {
    bool defined = false;
    // Fast path: the next kLookupBits bits give (length << 8 | symbol); length 0: longer code.
    std::array<uint16_t, 1 << kLookupBits> lookup{};
    // Slow path, canonical decoding by length.
    std::array<int32_t, 18> maxCode{};
    std::array<int32_t, 17> valueOffset{};
    std::array<uint8_t, 256> values{};
};

void buildTable(HuffmanTable& t, const uint8_t counts[16], const uint8_t* values, int total) {
    t = HuffmanTable();
    t.defined = true;
    std::copy(values, values + total, t.values.begin());
    int code = 0, k = 0;
    for (int len = 1; len <= 16; ++len) {
        const int n = counts[len - 1];
        t.valueOffset[len] = k - code;
        if (n > 0) {
            for (int i = 0; i < n; ++i, ++k, ++code) {
                // A canonical code that no longer fits in len bits is not a prefix code.
                if (code >= (1 << len)) fail("invalid Huffman table");
                if (len <= kLookupBits) {
                    const int shift = kLookupBits - len;
                    const int first = code << shift;
                    for (int j = 0; j < (1 << shift); ++j)
                        t.lookup[first + j] = uint16_t(len << 8 | t.values[k]);
                }
            }
            t.maxCode[len] = code - 1;
        } else {
            t.maxCode[len] = -1;
        }
        code <<= 1;
    }
    t.maxCode[17] = 0x7FFFFFFF;
}

// The signed difference of category s from its s extra bits.
inline int32_t extend(uint32_t v, int s) {
    return v < (1u << (s - 1)) ? int32_t(v) - int32_t((1u << s) - 1) : int32_t(v);
}

// Entropy-coded data with byte stuffing. Past the end of the segment (a marker or the end of the
// stream) it supplies zero bits and remembers that it did: a scan that consumed any of them was
// truncated or corrupt.
class BitReader {
public:
    BitReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

    const uint8_t* position() const { return p_; }
    bool overrun() const { return overrun_; }

    uint32_t peek(int n) {
        if (bits_ < n) fill();
        return uint32_t(acc_ >> (64 - n));
    }
    void skip(int n) {
        acc_ <<= n;
        bits_ -= n;
        if (bits_ < padding_) { overrun_ = true; padding_ = bits_ < 0 ? 0 : bits_; }
    }
    uint32_t take(int n) {
        if (n == 0) return 0;
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }

    // Decodes one Huffman symbol.
    int decode(const HuffmanTable& t) {
        const uint16_t entry = t.lookup[peek(kLookupBits)];
        if (entry != 0) {
            skip(entry >> 8);
            return entry & 0xFF;
        }
        const uint32_t word = peek(16);
        for (int len = kLookupBits + 1; len <= 16; ++len) {
            const int32_t code = int32_t(word >> (16 - len));
            if (code <= t.maxCode[len]) {
                skip(len);
                return t.values[size_t(code + t.valueOffset[len]) & 0xFF];
            }
        }
        skip(16);
        overrun_ = true;  // no such code: corrupt data
        return 0;
    }

    // Decodes one difference: its Huffman-coded category and the extra bits. A category that
    // cannot be marks the data as corrupt, like an overrun.
    int32_t difference(const HuffmanTable& t) {
        if (bits_ < 32) fill();
        const uint16_t entry = t.lookup[uint32_t(acc_ >> (64 - kLookupBits))];
        int s;
        if (entry != 0) {
            const int len = entry >> 8;
            s = entry & 0xFF;
            if (s >= 1 && s <= 15) {  // the common case: code and extra bits in one step
                const uint32_t v = uint32_t((acc_ << len) >> (64 - s));
                skip(len + s);
                return extend(v, s);
            }
            skip(len);
        } else {
            s = decode(t);
        }
        if (s == 0) return 0;
        if (s == 16) return 32768;
        if (s > 16) {
            overrun_ = true;
            return 0;
        }
        return extend(take(s), s);
    }

    // Moves to the restart marker that must come next; false if there is none.
    bool restart(uint8_t expected) {
        acc_ = 0;
        bits_ = padding_ = 0;
        atMarker_ = false;
        while (p_ < end_ && *p_ != 0xFF) ++p_;          // skip the rest of the interval's bytes
        while (p_ + 1 < end_ && p_[0] == 0xFF && p_[1] == 0xFF) ++p_;
        if (p_ + 1 >= end_ || p_[0] != 0xFF || p_[1] != expected) return false;
        p_ += 2;
        return true;
    }

private:
    void fill() {
        // Fast path: the next eight bytes hold no 0xFF (no stuffing, no marker), so the bytes
        // that fit go into the accumulator at once.
        if (!atMarker_ && bits_ <= 56 && end_ - p_ >= 8) {
            uint64_t word;
            std::memcpy(&word, p_, 8);
            const uint64_t inverted = ~word;
            if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
                const int take = (64 - bits_) >> 3;  // as many bytes as the loop below would take
                uint64_t incoming = __builtin_bswap64(word) >> bits_;
                const int low = 64 - bits_ - 8 * take;  // bits below the last byte taken
                if (low > 0) incoming &= ~((uint64_t(1) << low) - 1);
                acc_ |= incoming;
                bits_ += 8 * take;
                p_ += take;
                return;
            }
        }
        while (bits_ <= 56) {
            uint8_t byte = 0;
            bool real = false;
            if (!atMarker_ && p_ < end_) {
                if (*p_ != 0xFF) {
                    byte = *p_++;
                    real = true;
                } else if (p_ + 1 < end_ && p_[1] == 0x00) {
                    byte = 0xFF;
                    p_ += 2;
                    real = true;
                } else {
                    atMarker_ = true;  // stay on the marker
                }
            }
            if (!real) padding_ += 8;
            acc_ |= uint64_t(byte) << (56 - bits_);
            bits_ += 8;
        }
    }

    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t acc_ = 0;
    int bits_ = 0;
    int padding_ = 0;  // zero bits at the tail of acc_ that came from no data
    bool atMarker_ = false;
    bool overrun_ = false;
};

struct Component {
    uint8_t id = 0;
    int table = 0;
};

struct Frame {
    uint32_t width = 0, height = 0, precision = 0;
    std::vector<Component> components;
};

// The seven predictors of lossless JPEG, from the left (a), upper (b) and upper-left (c) samples.
inline int32_t predict(int predictor, int32_t a, int32_t b, int32_t c) {
    switch (predictor) {
        case 1: return a;
        case 2: return b;
        case 3: return c;
        case 4: return a + b - c;
        case 5: return a + ((b - c) >> 1);
        case 6: return b + ((a - c) >> 1);
        default: return (a + b) >> 1;
    }
}

// Pixels 1 .. width - 1 of a row below the first of its interval, with the predictor fixed at
// compile time: the decoder's inner loop.
template <int Predictor>
void decodeRowRest(uint16_t* row, const uint16_t* above, uint32_t width, size_t nf, int ns, const size_t* comp,
                   const HuffmanTable* const* table, BitReader& bits) {
    for (uint32_t x = 1; x < width; ++x) {
        const size_t base = size_t(x) * nf;
        for (int k = 0; k < ns; ++k) {
            const size_t i = base + comp[k];
            const int32_t pred = predict(Predictor, row[i - nf], above[i], above[i - nf]);
            row[i] = uint16_t(pred + bits.difference(*table[k]));
        }
    }
}


// Decodes one scan into `out` (interleaved samples of all frame components). Returns the
// position after the scan's entropy-coded data.
const uint8_t* decodeScan(const Frame& f, const std::vector<int>& scanComps, const std::vector<int>& scanTables,
                          const HuffmanTable* tables, int predictor, int pointTransform, uint32_t restartInterval,
                          const uint8_t* data, const uint8_t* end, uint16_t* out) {
    const size_t nf = f.components.size();
    const size_t stride = size_t(f.width) * nf;
    const int ns = int(scanComps.size());
    const int32_t initial = 1 << (int(f.precision) - pointTransform - 1);
    if (restartInterval != 0 && restartInterval % f.width != 0)
        fail("restart intervals that do not cover whole rows are not supported");
    const uint32_t rowsPerInterval = restartInterval == 0 ? f.height : restartInterval / f.width;

    BitReader bits(data, end);
    size_t comp[4];
    const HuffmanTable* table[4];
    for (int k = 0; k < ns; ++k) {
        comp[k] = size_t(scanComps[size_t(k)]);
        table[k] = &tables[scanTables[size_t(k)]];
    }
    uint8_t nextRestart = kRST0;
    uint32_t rowInInterval = 0;
    for (uint32_t y = 0; y < f.height; ++y, ++rowInInterval) {
        if (rowInInterval == rowsPerInterval) {
            if (!bits.restart(nextRestart)) fail("missing restart marker");
            nextRestart = uint8_t(kRST0 + ((nextRestart - kRST0 + 1) & 7));
            rowInInterval = 0;
        }
        uint16_t* row = out + y * stride;
        const uint16_t* above = row - stride;
        if (rowInInterval == 0) {
            // The first row of an interval predicts from the left only, its first pixel from the
            // initial value.
            for (uint32_t x = 0; x < f.width; ++x)
                for (int k = 0; k < ns; ++k) {
                    const size_t i = size_t(x) * nf + comp[k];
                    const int32_t pred = x == 0 ? initial : row[i - nf];
                    row[i] = uint16_t(pred + bits.difference(*table[k]));
                }
        } else {
            for (int k = 0; k < ns; ++k) row[comp[k]] = uint16_t(above[comp[k]] + bits.difference(*table[k]));
            switch (predictor) {
                case 1: decodeRowRest<1>(row, above, f.width, nf, ns, comp, table, bits); break;
                case 2: decodeRowRest<2>(row, above, f.width, nf, ns, comp, table, bits); break;
                case 3: decodeRowRest<3>(row, above, f.width, nf, ns, comp, table, bits); break;
                case 4: decodeRowRest<4>(row, above, f.width, nf, ns, comp, table, bits); break;
                case 5: decodeRowRest<5>(row, above, f.width, nf, ns, comp, table, bits); break;
                case 6: decodeRowRest<6>(row, above, f.width, nf, ns, comp, table, bits); break;
                default: decodeRowRest<7>(row, above, f.width, nf, ns, comp, table, bits); break;
            }
        }
        if (bits.overrun()) fail("corrupt or truncated data");
    }
    return bits.position();
}

}  // namespace

LosslessJpegImage decodeLosslessJpeg(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 4) fail("stream too short");
    if (data[0] != 0xFF || data[1] != kSOI) fail("not a JPEG stream");
    const uint8_t* p = data + 2;
    const uint8_t* const end = data + size;

    HuffmanTable tables[4];
    Frame frame;
    bool haveFrame = false;
    uint32_t restartInterval = 0;
    LosslessJpegImage image;
    std::vector<bool> decoded;

    while (true) {
        // Find the next marker; fill bytes (0xFF) may precede it.
        while (p < end && *p != 0xFF) ++p;
        while (p + 1 < end && p[1] == 0xFF) ++p;
        if (p + 1 >= end) break;  // a missing end-of-image marker is tolerated
        const uint8_t marker = p[1];
        p += 2;
        if (marker == kEOI) break;
        if (marker == 0x00 || (marker >= kRST0 && marker <= kRST7) || marker == kTEM) continue;
        if (p + 2 > end) fail("truncated marker segment");
        const size_t length = dng::loadU16(p, dng::kBigEndian);
        if (length < 2 || p + length > end) fail("truncated marker segment");
        const uint8_t* seg = p + 2;
        const uint8_t* const segEnd = p + length;
        p = segEnd;

        if (marker == kDHT) {
            while (seg < segEnd) {
                if (segEnd - seg < 17) fail("truncated Huffman table");
                const int cls = seg[0] >> 4, id = seg[0] & 15;
                if (id > 3) fail("invalid Huffman table id");
                int total = 0;
                for (int i = 0; i < 16; ++i) total += seg[1 + i];
                if (total > 256 || segEnd - seg < 17 + total) fail("invalid Huffman table");
                if (cls == 0) buildTable(tables[id], seg + 1, seg + 17, total);
                seg += 17 + total;
            }
        } else if (marker == kDRI) {
            if (length < 4) fail("truncated restart interval");
            restartInterval = dng::loadU16(seg, dng::kBigEndian);
        } else if (marker == kSOF3) {
            if (haveFrame) fail("more than one frame");
            if (length < 8) fail("truncated frame header");
            frame.precision = seg[0];
            frame.height = dng::loadU16(seg + 1, dng::kBigEndian);
            frame.width = dng::loadU16(seg + 3, dng::kBigEndian);
            const int nf = seg[5];
            if (nf < 1 || nf > 4) fail("unsupported number of components");
            if (frame.precision < 2 || frame.precision > 16) fail("unsupported sample precision");
            if (frame.height == 0) fail("image height given by a DNL marker is not supported");
            if (frame.width == 0) fail("empty image");
            if (length < size_t(8 + 3 * nf)) fail("truncated frame header");
            for (int i = 0; i < nf; ++i) {
                Component c;
                c.id = seg[6 + 3 * i];
                if (seg[7 + 3 * i] != 0x11) fail("subsampled components are not supported");
                frame.components.push_back(c);
            }
            // Every sample costs at least one bit of entropy-coded data, so larger dimensions are
            // a damaged or hostile header; checked before anything is allocated.
            const unsigned long long samples = 1ull * frame.width * frame.height * unsigned(nf);
            if (samples > 8ull * size) fail("image dimensions exceed what the data can hold");
            image.width = frame.width;
            image.height = frame.height;
            image.components = uint32_t(nf);
            image.precision = frame.precision;
            image.samples.assign(size_t(samples), 0);
            decoded.assign(size_t(nf), false);
            haveFrame = true;
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != kDHT && marker != 0xC8 && marker != 0xCC) {
            fail("not a lossless (predictive, Huffman-coded) JPEG stream");
        } else if (marker == kSOS) {
            if (!haveFrame) fail("scan before frame header");
            if (length < 3) fail("truncated scan header");
            const int ns = seg[0];
            if (ns < 1 || ns > int(frame.components.size()) || length < size_t(6 + 2 * ns)) fail("invalid scan header");
            std::vector<int> comps, tabs;
            for (int k = 0; k < ns; ++k) {
                const uint8_t id = seg[1 + 2 * k];
                int index = -1;
                for (size_t c = 0; c < frame.components.size(); ++c)
                    if (frame.components[c].id == id) index = int(c);
                if (index < 0 || decoded[size_t(index)]) fail("invalid scan component");
                const int td = seg[2 + 2 * k] >> 4;
                if (td > 3 || !tables[td].defined) fail("scan uses an undefined Huffman table");
                comps.push_back(index);
                tabs.push_back(td);
            }
            const int predictor = seg[1 + 2 * ns];
            const int pointTransform = seg[3 + 2 * ns] & 15;
            if (predictor < 1 || predictor > 7) fail("invalid predictor");
            if (pointTransform >= int(frame.precision)) fail("invalid point transform");
            p = decodeScan(frame, comps, tabs, tables, predictor, pointTransform, restartInterval, segEnd, end,
                           image.samples.data());
            for (int c : comps) decoded[size_t(c)] = true;
            if (pointTransform > 0) {
                const size_t nf = frame.components.size();
                for (int c : comps)
                    for (size_t i = size_t(c); i < image.samples.size(); i += nf)
                        image.samples[i] = uint16_t(image.samples[i] << pointTransform);
            }
        }
        // Other segments (APPn, COM, DQT, ...) carry nothing for us.
    }
    if (!haveFrame) fail("no lossless frame in stream");
    for (bool d : decoded)
        if (!d) fail("a component has no scan");
    return image;
}

// ---------------------------------------------------------------- encoding

namespace {

// Code lengths limited to 16 bits for the difference categories 0..16, by the usual JPEG method:
// Huffman's merge with a reserved symbol (so that no code is all ones), then shortening.
void makeCodeLengths(const std::array<uint64_t, 17>& histogram, uint8_t counts[16], std::vector<uint8_t>& values) {
    constexpr int kSymbols = 18;  // 17 categories and the reserved one
    uint64_t freq[kSymbols];
    int codeSize[kSymbols] = {}, others[kSymbols];
    for (int i = 0; i < 17; ++i) freq[i] = histogram[size_t(i)];
    freq[17] = 1;
    std::fill(std::begin(others), std::end(others), -1);
    while (true) {
        int v1 = -1, v2 = -1;
        for (int i = 0; i < kSymbols; ++i)
            if (freq[i] && (v1 < 0 || freq[i] <= freq[v1])) v1 = i;
        for (int i = 0; i < kSymbols; ++i)
            if (freq[i] && i != v1 && (v2 < 0 || freq[i] <= freq[v2])) v2 = i;
        if (v2 < 0) break;
        freq[v1] += freq[v2];
        freq[v2] = 0;
        for (++codeSize[v1]; others[v1] >= 0; ++codeSize[v1]) v1 = others[v1];
        others[v1] = v2;
        for (++codeSize[v2]; others[v2] >= 0; ++codeSize[v2]) v2 = others[v2];
    }
    int bits[33] = {};
    for (int i = 0; i < kSymbols; ++i)
        if (codeSize[i]) ++bits[codeSize[i]];
    for (int i = 32; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    int longest = 16;
    while (bits[longest] == 0) --longest;
    --bits[longest];  // drop the reserved symbol, which holds the longest (all-ones) code
    for (int i = 0; i < 16; ++i) counts[i] = uint8_t(bits[i + 1]);
    values.clear();
    for (int len = 1; len <= 32; ++len)
        for (int s = 0; s < 17; ++s)
            if (codeSize[s] == len) values.push_back(uint8_t(s));
}

// Writes into memory the caller has sized for the worst case (eight bytes per sample).
class BitWriter {
public:
    explicit BitWriter(uint8_t* p) : p_(p) {}
    // value < 2^n, n <= 32
    void put(uint32_t value, int n) {
        acc_ = (acc_ << n) | value;
        bits_ += n;
        if (bits_ >= 32) {
            bits_ -= 32;
            const uint32_t word = uint32_t(acc_ >> bits_);
            const uint32_t inverted = ~word;
            if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {  // no 0xFF byte
                dng::storeUnsigned(p_, word, 4, dng::kBigEndian);
                p_ += 4;
            } else {
                for (int shift = 24; shift >= 0; shift -= 8) byte(uint8_t(word >> shift));
            }
        }
    }
    // Pads the last byte with one bits; returns the end of the data.
    uint8_t* finish() {
        if (bits_ % 8) put((1u << (8 - bits_ % 8)) - 1, 8 - bits_ % 8);
        while (bits_ >= 8) {
            bits_ -= 8;
            byte(uint8_t(acc_ >> bits_));
        }
        return p_;
    }

private:
    void byte(uint8_t b) {
        *p_++ = b;
        if (b == 0xFF) *p_++ = 0x00;  // stuffing
    }
    uint8_t* p_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

inline int category(uint16_t diff) {
    // diff is the difference modulo 2^16; 32768 is its own category.
    if (diff == 0) return 0;
    if (diff == 0x8000) return 16;
    const int32_t d = int16_t(diff);
    const uint32_t magnitude = uint32_t(d < 0 ? -d : d);
    return 32 - __builtin_clz(magnitude);
}

void putMarker(std::vector<uint8_t>& out, uint8_t marker) {
    out.push_back(0xFF);
    out.push_back(marker);
}

}  // namespace

std::vector<uint8_t> encodeLosslessJpeg(const uint16_t* samples, uint32_t width, uint32_t height,
                                        uint32_t components, uint32_t precision, int predictor) {
    if (samples == nullptr || width == 0 || height == 0 || width > 65535 || height > 65535)
        throw std::invalid_argument("lossless JPEG: image size must be 1..65535 on each side");
    if (components < 1 || components > 4) throw std::invalid_argument("lossless JPEG: 1 to 4 components");
    if (precision < 2 || precision > 16) throw std::invalid_argument("lossless JPEG: precision must be 2..16 bits");
    if (predictor < 1 || predictor > 7) throw std::invalid_argument("lossless JPEG: predictor must be 1..7");
    const size_t nf = components;
    const size_t stride = size_t(width) * nf;
    const size_t total = stride * height;
    if (precision < 16) {
        uint16_t high = 0;
        for (size_t i = 0; i < total; ++i) high |= samples[i];
        if (high >> precision) throw std::invalid_argument("lossless JPEG: sample exceeds the precision");
    }

    // Pass 1: differences (modulo 2^16) and their category histogram.
    std::vector<uint16_t> diffs(total);
    std::array<uint64_t, 17> histogram{};
    const int32_t initial = 1 << (precision - 1);
    for (uint32_t y = 0; y < height; ++y) {
        const uint16_t* row = samples + y * stride;
        const uint16_t* above = row - stride;
        uint16_t* d = diffs.data() + y * stride;
        for (size_t i = 0; i < stride; ++i) {
            int32_t pred;
            if (y == 0) {
                pred = i < nf ? initial : row[i - nf];
            } else if (i < nf) {
                pred = above[i];
            } else {
                pred = predict(predictor, row[i - nf], above[i], above[i - nf]);
            }
            d[i] = uint16_t(int32_t(row[i]) - pred);
            ++histogram[size_t(category(d[i]))];
        }
    }

    uint8_t counts[16];
    std::vector<uint8_t> values;
    makeCodeLengths(histogram, counts, values);
    uint32_t code[17] = {}, length[17] = {};
    {
        uint32_t c = 0;
        size_t k = 0;
        for (int len = 1; len <= 16; ++len, c <<= 1)
            for (int i = 0; i < counts[len - 1]; ++i, ++k, ++c) {
                code[values[k]] = c;
                length[values[k]] = uint32_t(len);
            }
    }

    std::vector<uint8_t> out;
    putMarker(out, kSOI);
    putMarker(out, kSOF3);
    dng::appendU16(out, uint16_t(8 + 3 * nf), dng::kBigEndian);
    out.push_back(uint8_t(precision));
    dng::appendU16(out, uint16_t(height), dng::kBigEndian);
    dng::appendU16(out, uint16_t(width), dng::kBigEndian);
    out.push_back(uint8_t(nf));
    for (size_t c = 0; c < nf; ++c) {
        out.push_back(uint8_t(c));
        out.push_back(0x11);
        out.push_back(0);
    }
    putMarker(out, kDHT);
    dng::appendU16(out, uint16_t(2 + 17 + values.size()), dng::kBigEndian);
    out.push_back(0x00);
    out.insert(out.end(), counts, counts + 16);
    out.insert(out.end(), values.begin(), values.end());
    putMarker(out, kSOS);
    dng::appendU16(out, uint16_t(6 + 2 * nf), dng::kBigEndian);
    out.push_back(uint8_t(nf));
    for (size_t c = 0; c < nf; ++c) {
        out.push_back(uint8_t(c));
        out.push_back(0x00);
    }
    out.push_back(uint8_t(predictor));
    out.push_back(0);
    out.push_back(0);

    // Pass 2: entropy-coded data.
    std::unique_ptr<uint8_t[]> data(new uint8_t[total * 8 + 16]);  // not zeroed: written before read
    BitWriter bits(data.get());
    for (size_t i = 0; i < total; ++i) {
        const uint16_t d = diffs[i];
        const int s = category(d);
        if (s == 0 || s == 16) {
            bits.put(code[s], int(length[s]));
        } else {
            const int32_t v = int16_t(d);
            const uint32_t extra = uint32_t(v < 0 ? v - 1 : v) & ((1u << s) - 1);
            bits.put((code[s] << s) | extra, int(length[s]) + s);
        }
    }
    out.insert(out.end(), data.get(), bits.finish());
    putMarker(out, kEOI);
    return out;
}

}  // namespace dng::codec
