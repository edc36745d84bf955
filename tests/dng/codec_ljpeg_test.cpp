/*
 * Tests the lossless JPEG codec. It checks exact round trips over many sizes, component counts,
 * precisions and predictors, and exchanges streams both ways with the external `jpeg` command when
 * it is installed. It decodes hand-written streams with per-component tables, separate or
 * reordered scans, restart intervals and a point transform, decodes into rows of a wider buffer
 * and decodes a stream with no end marker. It also covers damaged, truncated and random-corrupted
 * input and the encoder's parameter checks. makeSamples supplies the data, writeHandStream builds
 * streams bit by bit, and EndsAtAGuardPage puts a stream's last byte at the last readable address.
 */
#include "dng/codec/ljpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "dng/byteorder.h"

using dng::codec::decodeLosslessJpeg;
using dng::codec::encodeLosslessJpeg;
using dng::codec::LosslessJpegDecoder;

namespace {

// Smooth gradient plus noise, so every predictor has something to do, with the extremes 0 and
// the maximum planted in the first row (16-bit data needs the 32768-difference special case).
std::vector<uint16_t> makeSamples(uint32_t w, uint32_t h, uint32_t comps, uint32_t precision, unsigned seed) {
    // A fixed seed makes each case reproducible from its parameters alone.
    std::mt19937 rng(seed);
    const uint32_t max = (1u << precision) - 1;
    // The noise has a standard deviation of max/64, about 1024 for 16-bit data, so differences
    // spread over many categories.
    std::normal_distribution<double> noise(0.0, max / 64.0);
    std::vector<uint16_t> v(size_t(w) * h * comps);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < comps; ++c) {
                // The sine term keeps the clean value between 0.1 and 0.9 of max; only the noise
                // can push it past the range, and the next line clamps it.
                double s = max * (0.5 + 0.4 * std::sin(0.07 * x + 0.05 * y + c)) + noise(rng);
                s = std::min<double>(std::max<double>(s, 0.0), max);
                v[(size_t(y) * w + x) * comps + c] = uint16_t(s);
            }
    // Component 0's first sample is predicted from 2^(precision-1); at 16 bits 0 - 32768 wraps to
    // 0x8000, the difference that is coded as category 16 with no extra bits.
    v[0] = 0;
    if (v.size() > 1) v[1] = uint16_t(max);
    if (v.size() > 2) v[2] = 0;
    return v;
}

// The process id keeps concurrent test runs from sharing files; TMPDIR is used when set, otherwise
// /tmp.
std::string tempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/quorvel_codec_" + std::to_string(::getpid()) + "_" + name;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Netpbm with 16-bit big-endian samples: 1 component P5, 3 components P6.
void writePnm(const std::string& path, const std::vector<uint16_t>& v, uint32_t w, uint32_t h, uint32_t comps,
              uint32_t precision) {
    // The maximum value is (1 << precision) - 1, 4095 for 12 bits; above 255 each sample takes two
    // bytes, which the loop below writes.
    std::string header = std::string(comps == 1 ? "P5" : "P6") + "\n" + std::to_string(w) + " " +
                         std::to_string(h) + "\n" + std::to_string((1u << precision) - 1) + "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (uint16_t s : v) dng::appendU16(bytes, s, dng::kBigEndian);
    writeFile(path, bytes);
}

std::vector<uint16_t> readPnmSamples(const std::string& path, size_t count) {
    std::vector<uint8_t> bytes = readFile(path);
    // Skip the three header tokens and the single whitespace after the last one.
    size_t pos = 0;
    // pos is incremented after the fourth separator is counted, so the loop leaves pos on the
    // first sample byte.
    for (int tokens = 0; tokens < 4 && pos < bytes.size(); ++pos)
        if (bytes[pos] == '\n' || bytes[pos] == ' ') ++tokens;
    std::vector<uint16_t> v;
    // Stops after `count` samples or at the last complete byte pair, whichever comes first.
    for (size_t i = pos; i + 1 < bytes.size() && v.size() < count; i += 2) v.push_back(dng::loadU16(&bytes[i], dng::kBigEndian));
    return v;
}

// Huffman tables given as code lengths (counts per length, then the categories in code order),
// with every category 0..16.
struct HandTable {
    // counts[i] is the number of codes of length i + 1; the counts add up to the size of `values`,
    // 17 in both tables below.
    std::array<uint8_t, 16> counts;
    std::vector<uint8_t> values;
};
// Codes of 3 to 9 bits.
const HandTable kShortCodes{{0, 0, 4, 4, 4, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                            {6, 7, 8, 5, 9, 4, 10, 3, 11, 2, 12, 1, 13, 0, 14, 15, 16}};
// Codes of 2 to 16 bits, so that common categories need codes longer than 9 bits.
const HandTable kLongCodes{{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3},
                           {5, 6, 7, 4, 8, 3, 9, 2, 10, 1, 11, 0, 12, 13, 14, 15, 16}};

// A stream such as other encoders write and ours never does: a table of its own for each
// component, scans of some components or in another order, restart intervals and a point
// transform. `scans` lists each scan's components (frame indices); `tableOf` each component's
// table. Written bit by bit from the standard, independently of the codec.
struct HandStream {
    uint32_t w, h, comps, precision;
    int predictor;
    std::vector<std::vector<uint32_t>> scans;
    std::vector<const HandTable*> tableOf;
    // Zero writes no restart interval; otherwise each interval is this many whole rows.
    uint32_t restartRows = 0;
    // Samples are shifted right by this many bits before prediction and coding.
    int pointTransform = 0;
};

std::vector<uint8_t> writeHandStream(const HandStream& hs, const std::vector<uint16_t>& samples) {
    // Start of image, then the lossless frame header.
    std::vector<uint8_t> out{0xFF, 0xD8, 0xFF, 0xC3};
    // 8 bytes for the length, precision, height, width and component count, plus 3 per component,
    // so 17 for three components.
    dng::appendU16(out, uint16_t(8 + 3 * hs.comps), dng::kBigEndian);
    out.push_back(uint8_t(hs.precision));
    dng::appendU16(out, uint16_t(hs.h), dng::kBigEndian);
    dng::appendU16(out, uint16_t(hs.w), dng::kBigEndian);
    out.push_back(uint8_t(hs.comps));
    // Component identifiers are 10 + c, each with 1x1 sampling and quantization table 0.
    for (uint32_t c = 0; c < hs.comps; ++c) out.insert(out.end(), {uint8_t(10 + c), 0x11, 0});
    for (uint32_t c = 0; c < hs.comps; ++c) {  // table c for component c
        const HandTable& t = *hs.tableOf[c];
        out.insert(out.end(), {0xFF, 0xC4});
        // The length covers itself, the table class/identifier byte and 16 counts, then the
        // values; table c is written as a DC table.
        dng::appendU16(out, uint16_t(2 + 17 + t.values.size()), dng::kBigEndian);
        out.push_back(uint8_t(c));
        out.insert(out.end(), t.counts.begin(), t.counts.end());
        out.insert(out.end(), t.values.begin(), t.values.end());
    }
    if (hs.restartRows) {
        // Restart interval marker with length 4; the interval is given in samples per component,
        // for example 3 rows of 31 give 93.
        out.insert(out.end(), {0xFF, 0xDD, 0, 4});
        dng::appendU16(out, uint16_t(hs.restartRows * hs.w), dng::kBigEndian);
    }
    uint64_t acc = 0;
    int bits = 0;
    // Bits go out most significant first; each completed byte equal to 0xFF is followed by a 0x00
    // so that it is not read as a marker.
    auto put = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = acc << 1 | ((value >> i) & 1);
            if (++bits == 8) {
                out.push_back(uint8_t(acc));
                if (uint8_t(acc) == 0xFF) out.push_back(0);
                acc = 0;
                bits = 0;
            }
        }
    };
    auto flush = [&] {
        // Pads the last partial byte with one bits, for example five ones after three bits.
        if (bits) put((1u << (8 - bits)) - 1, 8 - bits);
    };
    const uint32_t nf = hs.comps;
    // Samples are taken after the point transform, so predictions and differences are on the
    // reduced values.
    auto at = [&](uint32_t x, uint32_t y, uint32_t c) { return int32_t(samples[(size_t(y) * hs.w + x) * nf + c] >> hs.pointTransform); };
    for (const auto& scan : hs.scans) {
        out.insert(out.end(), {0xFF, 0xDA});
        dng::appendU16(out, uint16_t(6 + 2 * scan.size()), dng::kBigEndian);
        out.push_back(uint8_t(scan.size()));
        // Each scan component names its frame component and selects DC table c in the high nibble.
        for (uint32_t c : scan) out.insert(out.end(), {uint8_t(10 + c), uint8_t(c << 4)});
        // Predictor selection, an end value of 0, and the point transform in the low nibble of the
        // last byte.
        out.insert(out.end(), {uint8_t(hs.predictor), 0, uint8_t(hs.pointTransform)});
        // Canonical codes of each component's table.
        std::vector<std::array<uint32_t, 17>> code(nf), length(nf);
        for (uint32_t c = 0; c < nf; ++c) {
            uint32_t next = 0;
            size_t k = 0;
            for (int len = 1; len <= 16; ++len, next <<= 1)
                for (int i = 0; i < hs.tableOf[c]->counts[size_t(len - 1)]; ++i, ++k, ++next) {
                    code[c][hs.tableOf[c]->values[k]] = next;
                    length[c][hs.tableOf[c]->values[k]] = uint32_t(len);
                }
        }
        // Restart markers cycle through RST0 to RST7.
        uint32_t marker = 0;
        for (uint32_t y = 0; y < hs.h; ++y) {
            // The first row of each restart interval is predicted like the first row of the image.
            const uint32_t rowInInterval = hs.restartRows ? y % hs.restartRows : y;
            // A restart marker goes before every interval except the first, after padding to a
            // byte boundary.
            if (hs.restartRows && y > 0 && rowInInterval == 0) {
                flush();
                out.insert(out.end(), {0xFF, uint8_t(0xD0 + (marker++ & 7))});
            }
            for (uint32_t x = 0; x < hs.w; ++x)
                for (uint32_t c : scan) {
                    int32_t pred;
                    if (rowInInterval == 0)
                        pred = x == 0 ? 1 << (hs.precision - hs.pointTransform - 1) : at(x - 1, y, c);
                    else if (x == 0)
                        pred = at(0, y - 1, c);
                    else {
                        const int32_t a = at(x - 1, y, c), b = at(x, y - 1, c), cc = at(x - 1, y - 1, c);
                        // Indexed by the predictor selection value, which is 1 to 7 in every case
                        // here.
                        const int32_t p[] = {0, a, b, cc, a + b - cc, a + ((b - cc) >> 1), b + ((a - cc) >> 1), (a + b) >> 1};
                        pred = p[hs.predictor];
                    }
                    // The difference is taken modulo 2^16, as the decoder reconstructs it.
                    const uint16_t diff = uint16_t(at(x, y, c) - pred);
                    const int16_t v = int16_t(diff);
                    // The category is the bit length of the magnitude, for example 3 for -5, and
                    // 0x8000 is category 16.
                    const int s = diff == 0 ? 0 : diff == 0x8000 ? 16 : 32 - __builtin_clz(uint32_t(v < 0 ? -v : v));
                    put(code[c][size_t(s)], int(length[c][size_t(s)]));
                    // Negative differences send the low s bits of v - 1: -5 is sent as 010, +5 as
                    // 101; categories 0 and 16 send no extra bits.
                    if (s > 0 && s < 16) put(uint32_t(v < 0 ? v - 1 : v) & ((1u << s) - 1), s);
                }
        }
        // Every scan ends on a byte boundary before the next marker.
        flush();
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// A copy of a stream that ends where readable memory ends, as a tile's data may end at the end
// of a mapping: a decoder that reads even one byte past the end faults.
class EndsAtAGuardPage {
public:
    explicit EndsAtAGuardPage(const std::vector<uint8_t>& bytes) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        // Rounds the data up to whole pages, at least one; 5000 bytes with 4096-byte pages take
        // 8192.
        readable_ = std::max<size_t>(1, (bytes.size() + page - 1) / page) * page;
        // One more page after the readable ones becomes the guard.
        length_ = readable_ + page;
        void* p = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("cannot map memory for the test");
        base_ = static_cast<uint8_t*>(p);
        // The guard page allows no access, so any read past the data stops the process.
        if (mprotect(base_ + readable_, page, PROT_NONE) != 0) throw std::runtime_error("cannot protect the guard page");
        // The copy is placed so that its last byte is the last readable byte; an empty input sits
        // at the start of the guard page.
        data_ = base_ + readable_ - bytes.size();
        std::copy(bytes.begin(), bytes.end(), data_);
    }
    // Unmaps the readable pages and the guard together.
    ~EndsAtAGuardPage() { munmap(base_, length_); }
    // A copy would unmap the same memory a second time.
    EndsAtAGuardPage(const EndsAtAGuardPage&) = delete;
    EndsAtAGuardPage& operator=(const EndsAtAGuardPage&) = delete;
    const uint8_t* data() const { return data_; }
    // Always equal to the size of the bytes given to the constructor.
    size_t size() const { return size_t(base_ + readable_ - data_); }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t readable_ = 0, length_ = 0;
};

// Decodes a stream placed at the end of readable memory.
dng::codec::LosslessJpegImage decodeAtTheEnd(const std::vector<uint8_t>& stream) {
    const EndsAtAGuardPage guarded(stream);
    // Decoding finishes before `guarded` is unmapped at the end of this function.
    return decodeLosslessJpeg(guarded.data(), guarded.size());
}

// `command -v` exits with 0 only when a `jpeg` command is found on the search path.
bool haveReferenceCodec() { return std::system("command -v jpeg >/dev/null 2>&1") == 0; }

}  // namespace

struct RoundTrip { uint32_t w, h, comps, precision; int predictor; };

class LosslessJpegRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(LosslessJpegRoundTrip, DecodesExactlyWhatWasEncoded) {
    const RoundTrip p = GetParam();
    // Width and predictor both feed the seed, so each case gets different noise.
    const auto samples = makeSamples(p.w, p.h, p.comps, p.precision, p.w * 31 + p.predictor);
    const auto stream = encodeLosslessJpeg(samples.data(), p.w, p.h, p.comps, p.precision, p.predictor);
    // Every stream ends where readable memory does, as the data of a tile can.
    const auto image = decodeAtTheEnd(stream);
    EXPECT_EQ(image.width, p.w);
    EXPECT_EQ(image.height, p.h);
    EXPECT_EQ(image.components, p.comps);
    EXPECT_EQ(image.precision, p.precision);
    ASSERT_EQ(image.samples.size(), samples.size());
    EXPECT_TRUE(image.samples == samples);
}

// Cases span precisions 2 to 16, 1 to 4 components, all seven predictors, a single pixel, a narrow
// tall image and a wide one of three rows.
INSTANTIATE_TEST_SUITE_P(Cases, LosslessJpegRoundTrip, ::testing::Values(
    RoundTrip{1, 1, 1, 16, 1},
    RoundTrip{256, 256, 1, 16, 1},
    RoundTrip{128, 256, 2, 16, 1},   // the usual layout of a 256-wide Bayer tile
    RoundTrip{101, 77, 2, 16, 6},
    RoundTrip{67, 45, 3, 12, 2},
    RoundTrip{33, 17, 4, 14, 3},
    RoundTrip{64, 31, 1, 8, 4},
    RoundTrip{51, 29, 2, 10, 5},
    RoundTrip{40, 40, 3, 16, 7},
    RoundTrip{7, 300, 1, 2, 1},
    RoundTrip{1000, 3, 1, 16, 7}));

TEST(LosslessJpeg, AgreesWithAnIndependentCodecBothWays) {
    if (!haveReferenceCodec()) GTEST_SKIP() << "the reference JPEG codec (libjpeg-tools) is not installed";
    // The last case has restart markers every two rows.
    for (const auto &[comps, precision, restartRows] : {std::tuple{1u, 16u, 0u}, {3u, 16u, 0u}, {1u, 12u, 2u}, {3u, 14u, 0u}}) {
        const uint32_t w = 53, h = 41;
        const auto samples = makeSamples(w, h, comps, precision, comps);
        const std::string pnm = tempPath("in.pnm"), theirs = tempPath("theirs.jpg"),
                          ours = tempPath("ours.jpg"), back = tempPath("back.pnm");
        // The destructor removes all four files, also when an ASSERT leaves the loop body early.
        struct Cleanup {
            std::vector<std::string> files;
            ~Cleanup() { for (const auto& f : files) std::remove(f.c_str()); }
        } cleanup{{pnm, theirs, ours, back}};

        // Their encoder, our decoder.
        writePnm(pnm, samples, w, h, comps, precision);
        // The interval is passed as rows times width, 2 * 53 = 106 samples in the last case.
        const std::string restart = restartRows ? " -z " + std::to_string(restartRows * w) : "";
        ASSERT_EQ(std::system(("jpeg -p -c" + restart + " '" + pnm + "' '" + theirs + "' >/dev/null 2>&1").c_str()), 0);
        const auto stream = readFile(theirs);
        const auto image = decodeLosslessJpeg(stream.data(), stream.size());
        EXPECT_EQ(image.components, comps);
        EXPECT_EQ(image.precision, precision);
        EXPECT_TRUE(image.samples == samples) << comps << " components, " << precision << " bits";

        // Our encoder, their decoder.
        writeFile(ours, encodeLosslessJpeg(samples.data(), w, h, comps, precision, 1 + int(precision % 7)));
        ASSERT_EQ(std::system(("jpeg -c '" + ours + "' '" + back + "' >/dev/null 2>&1").c_str()), 0);
        // Only as many samples as the input had are read back.
        EXPECT_TRUE(readPnmSamples(back, samples.size()) == samples) << comps << " components, " << precision << " bits";

    }
}

// Streams of layouts our encoder does not write, against the samples they were written from.
TEST(LosslessJpeg, DecodesTablesScansAndIntervalsOfOtherEncoders) {
    struct Case {
        const char* name;
        HandStream stream;
    };
    const Case cases[] = {
        {"a table per component, long codes", {37, 21, 3, 16, 1, {{0, 1, 2}}, {&kShortCodes, &kLongCodes, &kShortCodes}}},
        {"one scan per component", {29, 17, 2, 16, 6, {{0}, {1}}, {&kLongCodes, &kShortCodes}}},
        {"scan in another order than the frame", {23, 19, 2, 14, 4, {{1, 0}}, {&kShortCodes, &kShortCodes}}},
        {"restart intervals, long codes", {31, 20, 1, 16, 7, {{0}}, {&kLongCodes}, 3}},
        {"restarts with a table per component", {18, 13, 2, 12, 5, {{0, 1}}, {&kLongCodes, &kShortCodes}, 4}},
        {"point transform", {25, 9, 2, 12, 1, {{0, 1}}, {&kShortCodes, &kShortCodes}, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HandStream& hs = c.stream;
        // Samples are made at full precision and then reduced below.
        std::vector<uint16_t> samples = makeSamples(hs.w, hs.h, hs.comps, hs.precision, hs.w);
        // Clearing the low bits gives samples a point transform keeps exactly; with a transform of
        // 3, 1005 becomes 1000.
        for (uint16_t& v : samples) v = uint16_t(v >> hs.pointTransform << hs.pointTransform);
        const auto image = decodeAtTheEnd(writeHandStream(hs, samples));
        EXPECT_EQ(image.components, hs.comps);
        EXPECT_TRUE(image.samples == samples);
    }
}

// Decoding into rows of a larger buffer writes each row's samples and nothing else.
TEST(LosslessJpeg, DecodesIntoRowsOfALargerBuffer) {
    // Rows of 38 samples in a stride of 43 leave 5 samples between rows for the checks below.
    const uint32_t w = 19, h = 7, comps = 2, stride = 2 * w + 5;
    for (int layout = 0; layout < 2; ++layout) {  // one interleaved scan, one scan per component
        SCOPED_TRACE(layout);
        const auto samples = makeSamples(w, h, comps, 16, 11);
        // Layout 0 comes from the codec's encoder, layout 1 from a hand stream with one scan per
        // component.
        const auto stream = layout == 0 ? encodeLosslessJpeg(samples.data(), w, h, comps, 16, 4)
                                        : writeHandStream({w, h, comps, 16, 4, {{0}, {1}}, {&kShortCodes, &kLongCodes}}, samples);
        LosslessJpegDecoder decoder(stream.data(), stream.size());
        ASSERT_EQ(decoder.width(), w);
        ASSERT_EQ(decoder.height(), h);
        // Every slot starts as 0xBEEF, so any write outside the rows shows up.
        std::vector<uint16_t> buffer(size_t(stride) * h + 3, 0xBEEF);
        decoder.decode(buffer.data(), stride);
        for (uint32_t y = 0; y < h; ++y) {
            EXPECT_TRUE(std::equal(samples.begin() + long(y * w * comps), samples.begin() + long((y + 1) * w * comps),
                                   buffer.begin() + long(y * stride)))
                << "row " << y;
            // The gap after each row must still hold the fill value.
            EXPECT_TRUE(std::all_of(buffer.begin() + long(y * stride + w * comps), buffer.begin() + long((y + 1) * stride),
                                    [](uint16_t v) { return v == 0xBEEF; }))
                << "after row " << y;
        }
        // A decoder object decodes once; a second call throws std::logic_error.
        EXPECT_THROW(decoder.decode(buffer.data(), stride), std::logic_error);  // once only
    }
}

// The tile's data then ends with its last entropy-coded byte, which the decoder must not read past.
TEST(LosslessJpeg, DecodesAStreamWithoutItsFinalMarker) {
    const auto samples = makeSamples(32, 16, 2, 16, 5);
    auto stream = encodeLosslessJpeg(samples.data(), 32, 16, 2, 16);
    // The stream ends with a two-byte marker beginning with 0xFF, which is cut off.
    ASSERT_EQ(stream[stream.size() - 2], 0xFF);
    stream.resize(stream.size() - 2);
    EXPECT_TRUE(decodeAtTheEnd(stream).samples == samples);
}

TEST(LosslessJpeg, RejectsDamagedAndForeignStreams) {
    const auto samples = makeSamples(64, 64, 1, 16, 9);
    const auto good = encodeLosslessJpeg(samples.data(), 64, 64, 1, 16);

    // Truncated in the middle of the entropy-coded data, or a few bytes before its end: the
    // decoder runs out of data where readable memory ends.
    for (size_t cut : {good.size() / 2, good.size() - 5}) {
        std::vector<uint8_t> truncated(good.begin(), good.begin() + long(cut));
        EXPECT_THROW(decodeAtTheEnd(truncated), std::runtime_error) << cut;
    }

    // Not a JPEG at all, or too short to be one.
    const std::vector<uint8_t> junk(100, 0x5A);
    EXPECT_THROW(decodeLosslessJpeg(junk.data(), junk.size()), std::runtime_error);
    EXPECT_THROW(decodeLosslessJpeg(good.data(), 2), std::runtime_error);
    EXPECT_THROW(decodeLosslessJpeg(nullptr, 0), std::runtime_error);

    // A header claiming 65535 x 65535 over a few hundred bytes must fail before allocating.
    std::vector<uint8_t> huge = good;
    // SOI is at offset 0, so a found SOF3 marker is never at 0 and the ASSERT below tells found
    // from not found.
    size_t sof = 0;
    for (size_t i = 0; i + 1 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC3) { sof = i; break; }
    ASSERT_NE(sof, 0u);
    // After the 2-byte marker, 2-byte length and 1-byte precision come height and width, so bytes
    // sof+5 to sof+8 set both to 65535.
    for (size_t i = sof + 5; i < sof + 9; ++i) huge[i] = 0xFF;  // height and width
    huge.resize(400);
    try {
        decodeLosslessJpeg(huge.data(), huge.size());
        FAIL() << "accepted an impossible size";
    } catch (const std::runtime_error& e) {
        // The error must be about dimensions, which shows the size check rejected the header.
        EXPECT_NE(std::string(e.what()).find("dimensions"), std::string::npos) << e.what();
    }
}

TEST(LosslessJpeg, NeverCrashesOnCorruptedBytes) {
    const auto samples = makeSamples(48, 32, 2, 16, 3);
    const auto good = encodeLosslessJpeg(samples.data(), 48, 32, 2, 16, 1);
    std::mt19937 rng(42);
    int decoded = 0, rejected = 0;
    // Each round replaces 1 to 4 random bytes, and every fifth round also cuts the stream to
    // between 1 and its full length in bytes.
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bad = good;
        const int flips = 1 + int(rng() % 4);
        for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] = uint8_t(rng());
        if (round % 5 == 0) bad.resize(rng() % bad.size() + 1);
        try {
            const auto image = decodeLosslessJpeg(bad.data(), bad.size());
            // A stream that still decodes must give width x height x components samples.
            EXPECT_EQ(image.samples.size(), size_t(image.width) * image.height * image.components);
            ++decoded;
        } catch (const std::runtime_error&) {
            ++rejected;
        }
    }
    // At least one of the 400 damaged streams must be rejected.
    EXPECT_GT(rejected, 0);
}

TEST(LosslessJpeg, EncoderRejectsBadParameters) {
    const std::vector<uint16_t> s(16, 0);
    const std::vector<uint16_t> tooBig(16, 4096);
    EXPECT_THROW(encodeLosslessJpeg(s.data(), 0, 4, 1, 16), std::invalid_argument);
    EXPECT_THROW(encodeLosslessJpeg(s.data(), 4, 4, 0, 16), std::invalid_argument);
    // Five components are rejected, as are precisions 1 and 17 and predictors 0 and 8.
    EXPECT_THROW(encodeLosslessJpeg(s.data(), 2, 2, 5, 16), std::invalid_argument);
    EXPECT_THROW(encodeLosslessJpeg(s.data(), 4, 4, 1, 1), std::invalid_argument);
    EXPECT_THROW(encodeLosslessJpeg(s.data(), 4, 4, 1, 17), std::invalid_argument);
    EXPECT_THROW(encodeLosslessJpeg(s.data(), 4, 4, 1, 16, 0), std::invalid_argument);
    EXPECT_THROW(encodeLosslessJpeg(s.data(), 4, 4, 1, 16, 8), std::invalid_argument);
    // 4096 is above the 12-bit maximum of 4095 but within the 13-bit maximum of 8191.
    EXPECT_THROW(encodeLosslessJpeg(tooBig.data(), 4, 4, 1, 12), std::invalid_argument);
    EXPECT_NO_THROW(encodeLosslessJpeg(tooBig.data(), 4, 4, 1, 13));
}
