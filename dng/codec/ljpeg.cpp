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

// The decoder's per-sample steps are forced inline so that the bit reader's state stays in
// registers through a row.
#define LJPEG_INLINE inline __attribute__((always_inline))
#define LJPEG_INLINE_LAMBDA __attribute__((always_inline))

constexpr int kLookupBits = 9;

struct HuffmanTable {
    bool defined = false;
    // The next kLookupBits bits give (length << 8 | symbol); length 0: longer code.
    std::array<uint16_t, 1 << kLookupBits> lookup{};
    // For the categories 0 to 15, whose extra bits follow the code: the bits the code and its
    // extra bits take together, the code's length and the category, a byte each (the first
    // lowest, as the next shift of the bit reader waits for it). 0 for everything else (longer
    // codes, category 16 and invalid categories), which takes the slow path.
    std::array<uint32_t, 1 << kLookupBits> fast{};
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
                    const uint32_t s = t.values[k];
                    const uint16_t entry = uint16_t(len << 8 | s);
                    const uint32_t fast = s <= 15 ? uint32_t(len + s) | uint32_t(len) << 8 | s << 16 : 0;
                    for (int j = 0; j < (1 << shift); ++j) {
                        t.lookup[first + j] = entry;
                        t.fast[first + j] = fast;
                    }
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

// The signed difference of category s (0 to 16) from its s extra bits v: values below 2^(s-1)
// stand for negative differences. Without a branch, whose outcome the data decides at random.
LJPEG_INLINE int32_t extend(uint32_t v, int s) {
    const uint32_t half = (1u << s) >> 1;
    const int32_t negative = -int32_t(v < half);
    return int32_t(v) - (negative & int32_t((1u << s) - 1));
}

// Entropy-coded data with byte stuffing. Past the end of the segment (a marker or the end of the
// stream) it supplies zero bits and counts them: a scan that consumed any of them was truncated
// or corrupt. Copied by value into the row loops and back, so that its state lives in registers.
class BitReader {
public:
    BitReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

    const uint8_t* position() const { return p_; }
    // Zero bits that came from no data are counted in padding_ as they enter the accumulator;
    // once more bits have been consumed than real ones entered, bits_ stays below padding_ (both
    // grow alike from then on) until the next restart.
    bool overrun() const { return overrun_ || bits_ < padding_; }

    LJPEG_INLINE uint32_t peek(int n) {
        if (bits_ < n) fill();
        return uint32_t(acc_ >> (64 - n));
    }
    LJPEG_INLINE void skip(int n) {
        acc_ <<= n;
        bits_ -= n;
    }
    LJPEG_INLINE uint32_t take(int n) {
        if (n == 0) return 0;
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }

    // Decodes one Huffman symbol.
    LJPEG_INLINE int decode(const HuffmanTable& t) {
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
    LJPEG_INLINE int32_t difference(const HuffmanTable& t) {
        refill();
        return differenceHeld(t);
    }

    // The same where the accumulator holds 24 bits or more, as for two differences after one
    // refill(): 56 bits are enough for a short code and its extra bits (9 + 15 bits at most)
    // followed by any difference, and a long code (a difference of up to 31 bits) tops the
    // accumulator up itself.
    LJPEG_INLINE int32_t differenceHeld(const HuffmanTable& t) {
        const uint32_t entry = t.fast[uint32_t(acc_ >> (64 - kLookupBits))];
        if (__builtin_expect(entry != 0, 1)) {  // the common case: code and extra bits in one step
            const int len = int(entry >> 8 & 0xFF), s = int(entry >> 16);
            const uint32_t v = uint32_t((acc_ << len) >> 1 >> (63 - s));  // no shift by 64 for s = 0
            skip(int(entry & 0xFF));
            return extend(v, s);
        }
        if (bits_ < 32) fill();
        const int s = decode(t);
        if (s == 16) return 32768;
        if (s > 16) {
            overrun_ = true;
            return 0;
        }
        return extend(take(s), s);
    }

    // Tops the accumulator up to 56 bits or more. Where the next eight bytes hold no 0xFF this
    // takes no branch on the count of bits, which the code lengths decide at random: the eight
    // bytes go in below the bits held, and the pointer moves by the whole bytes that fitted. The
    // part of the next byte that also went in lies where that byte goes next time, so it is
    // written again with the same bits.
    LJPEG_INLINE void refill() {
        if (__builtin_expect(!atMarker_ && end_ - p_ >= 8, 1)) {
            uint64_t word;
            std::memcpy(&word, p_, 8);
            const uint64_t inverted = ~word;
            if (__builtin_expect(((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0, 1)) {
                acc_ |= __builtin_bswap64(word) >> bits_;
                p_ += (63 - bits_) >> 3;
                bits_ |= 56;
                return;
            }
        }
        if (bits_ < 56) fill();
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
    LJPEG_INLINE void fill() {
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
    int padding_ = 0;  // zero bits that came from no data, counted as they entered acc_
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
LJPEG_INLINE int32_t predict(int predictor, int32_t a, int32_t b, int32_t c) {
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

// Samples begin .. end - 1 (begin >= nf) of a row of a scan that holds every component in frame
// order, with the predictor fixed at compile time (predictor 1, from the left, also serves the
// first row of an interval): the decoder's inner loop. With OneTable every component uses
// table[0], as cameras write them.
template <int Predictor, bool OneTable>
BitReader decodeInterleaved(BitReader bits, uint16_t* row, const uint16_t* above, size_t begin, size_t end,
                            size_t nf, const HuffmanTable* const* table) {
    const HuffmanTable& only = *table[0];
    size_t k = begin % nf;
    auto sample = [&](size_t i, bool refill) LJPEG_INLINE_LAMBDA {
        const int32_t pred = Predictor == 1 ? int32_t(row[i - nf]) : predict(Predictor, row[i - nf], above[i], above[i - nf]);
        const HuffmanTable& t = OneTable ? only : *table[k];
        if (!OneTable && ++k == nf) k = 0;
        row[i] = uint16_t(pred + (refill ? bits.difference(t) : bits.differenceHeld(t)));
    };
    size_t i = begin;
    for (; i + 1 < end; i += 2) {  // two differences to a refill
        sample(i, true);
        sample(i + 1, false);
    }
    if (i < end) sample(i, true);
    return bits;
}

template <bool OneTable>
BitReader decodeInterleavedRow(int predictor, BitReader bits, uint16_t* row, const uint16_t* above, size_t end,
                               size_t nf, const HuffmanTable* const* table) {
    switch (predictor) {
        case 1: return decodeInterleaved<1, OneTable>(bits, row, above, nf, end, nf, table);
        case 2: return decodeInterleaved<2, OneTable>(bits, row, above, nf, end, nf, table);
        case 3: return decodeInterleaved<3, OneTable>(bits, row, above, nf, end, nf, table);
        case 4: return decodeInterleaved<4, OneTable>(bits, row, above, nf, end, nf, table);
        case 5: return decodeInterleaved<5, OneTable>(bits, row, above, nf, end, nf, table);
        case 6: return decodeInterleaved<6, OneTable>(bits, row, above, nf, end, nf, table);
        default: return decodeInterleaved<7, OneTable>(bits, row, above, nf, end, nf, table);
    }
}

// Pixels 1 .. width - 1 of a row below the first of its interval, for scans of some of the
// components or in another order.
template <int Predictor>
BitReader decodeRowRest(BitReader bits, uint16_t* row, const uint16_t* above, uint32_t width, size_t nf, int ns,
                        const size_t* comp, const HuffmanTable* const* table) {
    for (uint32_t x = 1; x < width; ++x) {
        const size_t base = size_t(x) * nf;
        for (int k = 0; k < ns; ++k) {
            const size_t i = base + comp[k];
            // Predictor 1 also serves the first row of an interval, which has nothing above.
            const int32_t pred = Predictor == 1 ? int32_t(row[i - nf]) : predict(Predictor, row[i - nf], above[i], above[i - nf]);
            row[i] = uint16_t(pred + bits.difference(*table[k]));
        }
    }
    return bits;
}

// Decodes one scan into `out` (interleaved samples of all frame components, row y at
// out + y * rowStride). Returns the position after the scan's entropy-coded data.
const uint8_t* decodeScan(const Frame& f, const std::vector<int>& scanComps, const std::vector<int>& scanTables,
                          const HuffmanTable* tables, int predictor, int pointTransform, uint32_t restartInterval,
                          const uint8_t* data, const uint8_t* end, uint16_t* out, size_t rowStride) {
    const size_t nf = f.components.size();
    const size_t samples = size_t(f.width) * nf;  // of a row
    const int ns = int(scanComps.size());
    const int32_t initial = 1 << (int(f.precision) - pointTransform - 1);
    if (restartInterval != 0 && restartInterval % f.width != 0)
        fail("restart intervals that do not cover whole rows are not supported");
    const uint32_t rowsPerInterval = restartInterval == 0 ? f.height : restartInterval / f.width;

    BitReader bits(data, end);
    size_t comp[4];
    const HuffmanTable* table[4];
    bool inOrder = size_t(ns) == nf, oneTable = true;
    for (int k = 0; k < ns; ++k) {
        comp[k] = size_t(scanComps[size_t(k)]);
        table[k] = &tables[scanTables[size_t(k)]];
        inOrder = inOrder && comp[k] == size_t(k);
        oneTable = oneTable && table[k] == table[0];
    }
    uint8_t nextRestart = kRST0;
    uint32_t rowInInterval = 0;
    for (uint32_t y = 0; y < f.height; ++y, ++rowInInterval) {
        if (rowInInterval == rowsPerInterval) {
            if (!bits.restart(nextRestart)) fail("missing restart marker");
            nextRestart = uint8_t(kRST0 + ((nextRestart - kRST0 + 1) & 7));
            rowInInterval = 0;
        }
        uint16_t* row = out + y * rowStride;
        const uint16_t* above = row - rowStride;
        // The first pixel of a row predicts from the initial value in the first row of an
        // interval, from above in the others.
        for (int k = 0; k < ns; ++k)
            row[comp[k]] = uint16_t((rowInInterval == 0 ? initial : int32_t(above[comp[k]])) + bits.difference(*table[k]));
        // The first row of an interval predicts from the left only, like predictor 1.
        const int rowPredictor = rowInInterval == 0 ? 1 : predictor;
        if (inOrder) {
            bits = oneTable ? decodeInterleavedRow<true>(rowPredictor, bits, row, above, samples, nf, table)
                            : decodeInterleavedRow<false>(rowPredictor, bits, row, above, samples, nf, table);
        } else {
            switch (rowPredictor) {
                case 1: bits = decodeRowRest<1>(bits, row, above, f.width, nf, ns, comp, table); break;
                case 2: bits = decodeRowRest<2>(bits, row, above, f.width, nf, ns, comp, table); break;
                case 3: bits = decodeRowRest<3>(bits, row, above, f.width, nf, ns, comp, table); break;
                case 4: bits = decodeRowRest<4>(bits, row, above, f.width, nf, ns, comp, table); break;
                case 5: bits = decodeRowRest<5>(bits, row, above, f.width, nf, ns, comp, table); break;
                case 6: bits = decodeRowRest<6>(bits, row, above, f.width, nf, ns, comp, table); break;
                default: bits = decodeRowRest<7>(bits, row, above, f.width, nf, ns, comp, table); break;
            }
        }
        if (bits.overrun()) fail("corrupt or truncated data");
    }
    return bits.position();
}

}  // namespace

struct LosslessJpegDecoder::State {
    const uint8_t* p = nullptr;
    const uint8_t* end = nullptr;
    size_t size = 0;
    HuffmanTable tables[4];
    Frame frame;
    uint32_t restartInterval = 0;
    bool decodeCalled = false;
};

namespace {

// A marker segment: its marker and its contents.
struct Segment {
    uint8_t marker = 0;
    const uint8_t* data = nullptr;
    const uint8_t* end = nullptr;
};

// Moves to the next marker segment; false at the end of the image (its marker or, tolerated, the
// end of the stream).
bool nextSegment(const uint8_t*& p, const uint8_t* end, Segment& segment) {
    while (true) {
        // Find the next marker; fill bytes (0xFF) may precede it.
        while (p < end && *p != 0xFF) ++p;
        while (p + 1 < end && p[1] == 0xFF) ++p;
        if (p + 1 >= end) return false;  // a missing end-of-image marker is tolerated
        const uint8_t marker = p[1];
        p += 2;
        if (marker == kEOI) return false;
        if (marker == 0x00 || (marker >= kRST0 && marker <= kRST7) || marker == kTEM) continue;
        if (p + 2 > end) fail("truncated marker segment");
        const size_t length = dng::loadU16(p, dng::kBigEndian);
        if (length < 2 || p + length > end) fail("truncated marker segment");
        segment.marker = marker;
        segment.data = p + 2;
        segment.end = p + length;
        p = segment.end;
        return true;
    }
}

bool isOtherFrameHeader(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != kSOF3 && marker != kDHT && marker != 0xC8 && marker != 0xCC;
}

// Huffman tables and the restart interval, wherever they come; false for other segments.
bool readTableSegment(const Segment& s, HuffmanTable* tables, uint32_t& restartInterval) {
    const uint8_t* seg = s.data;
    if (s.marker == kDHT) {
        while (seg < s.end) {
            if (s.end - seg < 17) fail("truncated Huffman table");
            const int cls = seg[0] >> 4, id = seg[0] & 15;
            if (id > 3) fail("invalid Huffman table id");
            int total = 0;
            for (int i = 0; i < 16; ++i) total += seg[1 + i];
            if (total > 256 || s.end - seg < 17 + total) fail("invalid Huffman table");
            if (cls == 0) buildTable(tables[id], seg + 1, seg + 17, total);
            seg += 17 + total;
        }
        return true;
    }
    if (s.marker == kDRI) {
        if (s.end - s.data < 2) fail("truncated restart interval");
        restartInterval = dng::loadU16(seg, dng::kBigEndian);
        return true;
    }
    return false;
}

}  // namespace

LosslessJpegDecoder::LosslessJpegDecoder(const uint8_t* data, size_t size) : s_(std::make_unique<State>()) {
    if (data == nullptr || size < 4) fail("stream too short");
    if (data[0] != 0xFF || data[1] != kSOI) fail("not a JPEG stream");
    State& st = *s_;
    st.p = data + 2;
    st.end = data + size;
    st.size = size;
    Segment s;
    while (true) {
        if (!nextSegment(st.p, st.end, s)) fail("no lossless frame in stream");
        if (readTableSegment(s, st.tables, st.restartInterval)) continue;
        if (s.marker == kSOS) fail("scan before frame header");
        if (isOtherFrameHeader(s.marker)) fail("not a lossless (predictive, Huffman-coded) JPEG stream");
        if (s.marker == kSOF3) break;
        // Other segments (APPn, COM, DQT, ...) carry nothing for us.
    }
    const uint8_t* seg = s.data;
    const size_t length = size_t(s.end - s.data) + 2;
    Frame& frame = st.frame;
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
    // Every sample costs at least one bit of entropy-coded data, so larger dimensions are a
    // damaged or hostile header; checked before anything is allocated.
    const unsigned long long samples = 1ull * frame.width * frame.height * unsigned(nf);
    if (samples > 8ull * size) fail("image dimensions exceed what the data can hold");
}

LosslessJpegDecoder::~LosslessJpegDecoder() = default;

uint32_t LosslessJpegDecoder::width() const { return s_->frame.width; }
uint32_t LosslessJpegDecoder::height() const { return s_->frame.height; }
uint32_t LosslessJpegDecoder::components() const { return uint32_t(s_->frame.components.size()); }
uint32_t LosslessJpegDecoder::precision() const { return s_->frame.precision; }

void LosslessJpegDecoder::decode(uint16_t* out, size_t rowStride) {
    State& st = *s_;
    if (st.decodeCalled) throw std::logic_error("lossless JPEG: a stream is decoded once");
    st.decodeCalled = true;
    const Frame& frame = st.frame;
    const size_t nf = frame.components.size();
    if (out == nullptr || rowStride < size_t(frame.width) * nf) throw std::invalid_argument("lossless JPEG: row stride too small");
    std::vector<bool> decoded(nf, false);
    Segment s;
    while (nextSegment(st.p, st.end, s)) {
        if (readTableSegment(s, st.tables, st.restartInterval)) continue;
        if (s.marker == kSOF3) fail("more than one frame");
        if (isOtherFrameHeader(s.marker)) fail("not a lossless (predictive, Huffman-coded) JPEG stream");
        if (s.marker != kSOS) continue;  // other segments carry nothing for us
        const uint8_t* seg = s.data;
        const size_t length = size_t(s.end - s.data) + 2;
        if (length < 3) fail("truncated scan header");
        const int ns = seg[0];
        if (ns < 1 || ns > int(nf) || length < size_t(6 + 2 * ns)) fail("invalid scan header");
        std::vector<int> comps, tabs;
        for (int k = 0; k < ns; ++k) {
            const uint8_t id = seg[1 + 2 * k];
            int index = -1;
            for (size_t c = 0; c < nf; ++c)
                if (frame.components[c].id == id) index = int(c);
            if (index < 0 || decoded[size_t(index)]) fail("invalid scan component");
            const int td = seg[2 + 2 * k] >> 4;
            if (td > 3 || !st.tables[td].defined) fail("scan uses an undefined Huffman table");
            comps.push_back(index);
            tabs.push_back(td);
        }
        const int predictor = seg[1 + 2 * ns];
        const int pointTransform = seg[3 + 2 * ns] & 15;
        if (predictor < 1 || predictor > 7) fail("invalid predictor");
        if (pointTransform >= int(frame.precision)) fail("invalid point transform");
        st.p = decodeScan(frame, comps, tabs, st.tables, predictor, pointTransform, st.restartInterval, s.end, st.end, out,
                          rowStride);
        for (int c : comps) decoded[size_t(c)] = true;
        if (pointTransform > 0)
            for (uint32_t y = 0; y < frame.height; ++y) {
                uint16_t* row = out + y * rowStride;
                for (int c : comps)
                    for (size_t i = size_t(c); i < size_t(frame.width) * nf; i += nf) row[i] = uint16_t(row[i] << pointTransform);
            }
    }
    for (bool d : decoded)
        if (!d) fail("a component has no scan");
}

LosslessJpegImage decodeLosslessJpeg(const uint8_t* data, size_t size) {
    LosslessJpegDecoder decoder(data, size);
    LosslessJpegImage image;
    image.width = decoder.width();
    image.height = decoder.height();
    image.components = decoder.components();
    image.precision = decoder.precision();
    const size_t stride = size_t(image.width) * image.components;
    image.samples.assign(stride * image.height, 0);
    decoder.decode(image.samples.data(), stride);
    return image;
}

namespace {

// ---------------------------------------------------------------- encoding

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
