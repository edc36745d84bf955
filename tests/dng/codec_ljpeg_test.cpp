#include "dng/codec/ljpeg.h"

#include <gtest/gtest.h>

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

#include <unistd.h>

#include "dng/byteorder.h"

using dng::codec::decodeLosslessJpeg;
using dng::codec::encodeLosslessJpeg;

namespace {

// Smooth gradient plus noise, so every predictor has something to do, with the extremes 0 and
// the maximum planted in the first row (16-bit data needs the 32768-difference special case).
std::vector<uint16_t> makeSamples(uint32_t w, uint32_t h, uint32_t comps, uint32_t precision, unsigned seed) {
    std::mt19937 rng(seed);
    const uint32_t max = (1u << precision) - 1;
    std::normal_distribution<double> noise(0.0, max / 64.0);
    std::vector<uint16_t> v(size_t(w) * h * comps);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < comps; ++c) {
                double s = max * (0.5 + 0.4 * std::sin(0.07 * x + 0.05 * y + c)) + noise(rng);
                s = std::min<double>(std::max<double>(s, 0.0), max);
                v[(size_t(y) * w + x) * comps + c] = uint16_t(s);
            }
    v[0] = 0;
    if (v.size() > 1) v[1] = uint16_t(max);
    if (v.size() > 2) v[2] = 0;
    return v;
}

std::string tempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/quorvel_codec_" + std::to_string(::getpid()) + "_" + name;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Netpbm with 16-bit big-endian samples: 1 component P5, 3 components P6.
void writePnm(const std::string& path, const std::vector<uint16_t>& v, uint32_t w, uint32_t h, uint32_t comps,
              uint32_t precision) {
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
    for (int tokens = 0; tokens < 4 && pos < bytes.size(); ++pos)
        if (bytes[pos] == '\n' || bytes[pos] == ' ') ++tokens;
    std::vector<uint16_t> v;
    for (size_t i = pos; i + 1 < bytes.size() && v.size() < count; i += 2) v.push_back(dng::loadU16(&bytes[i], dng::kBigEndian));
    return v;
}

bool haveReferenceCodec() { return std::system("command -v jpeg >/dev/null 2>&1") == 0; }

}  // namespace

struct RoundTrip { uint32_t w, h, comps, precision; int predictor; };

class LosslessJpegRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(LosslessJpegRoundTrip, DecodesExactlyWhatWasEncoded) {
    const RoundTrip p = GetParam();
    const auto samples = makeSamples(p.w, p.h, p.comps, p.precision, p.w * 31 + p.predictor);
    const auto stream = encodeLosslessJpeg(samples.data(), p.w, p.h, p.comps, p.precision, p.predictor);
    const auto image = decodeLosslessJpeg(stream.data(), stream.size());
    EXPECT_EQ(image.width, p.w);
    EXPECT_EQ(image.height, p.h);
    EXPECT_EQ(image.components, p.comps);
    EXPECT_EQ(image.precision, p.precision);
    ASSERT_EQ(image.samples.size(), samples.size());
    EXPECT_TRUE(image.samples == samples);
}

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
        struct Cleanup {
            std::vector<std::string> files;
            ~Cleanup() { for (const auto& f : files) std::remove(f.c_str()); }
        } cleanup{{pnm, theirs, ours, back}};

        // Their encoder, our decoder.
        writePnm(pnm, samples, w, h, comps, precision);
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
        EXPECT_TRUE(readPnmSamples(back, samples.size()) == samples) << comps << " components, " << precision << " bits";

    }
}

TEST(LosslessJpeg, DecodesAStreamWithoutItsFinalMarker) {
    const auto samples = makeSamples(32, 16, 2, 16, 5);
    auto stream = encodeLosslessJpeg(samples.data(), 32, 16, 2, 16);
    ASSERT_EQ(stream[stream.size() - 2], 0xFF);
    stream.resize(stream.size() - 2);
    EXPECT_TRUE(decodeLosslessJpeg(stream.data(), stream.size()).samples == samples);
}

TEST(LosslessJpeg, RejectsDamagedAndForeignStreams) {
    const auto samples = makeSamples(64, 64, 1, 16, 9);
    const auto good = encodeLosslessJpeg(samples.data(), 64, 64, 1, 16);

    // Truncated in the middle of the entropy-coded data.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + long(good.size() / 2));
    EXPECT_THROW(decodeLosslessJpeg(truncated.data(), truncated.size()), std::runtime_error);

    // Not a JPEG at all, or too short to be one.
    const std::vector<uint8_t> junk(100, 0x5A);
    EXPECT_THROW(decodeLosslessJpeg(junk.data(), junk.size()), std::runtime_error);
    EXPECT_THROW(decodeLosslessJpeg(good.data(), 2), std::runtime_error);
    EXPECT_THROW(decodeLosslessJpeg(nullptr, 0), std::runtime_error);

    // A header claiming 65535 x 65535 over a few hundred bytes must fail before allocating.
    std::vector<uint8_t> huge = good;
    size_t sof = 0;
    for (size_t i = 0; i + 1 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC3) { sof = i; break; }
    ASSERT_NE(sof, 0u);
    for (size_t i = sof + 5; i < sof + 9; ++i) huge[i] = 0xFF;  // height and width
    huge.resize(400);
    try {
        decodeLosslessJpeg(huge.data(), huge.size());
        FAIL() << "accepted an impossible size";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("dimensions"), std::string::npos) << e.what();
    }
}

TEST(LosslessJpeg, NeverCrashesOnCorruptedBytes) {
    const auto samples = makeSamples(48, 32, 2, 16, 3);
    const auto good = encodeLosslessJpeg(samples.data(), 48, 32, 2, 16, 1);
    std::mt19937 rng(42);
    int decoded = 0, rejected = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bad = good;
        const int flips = 1 + int(rng() % 4);
        for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] = uint8_t(rng());
        if (round % 5 == 0) bad.resize(rng() % bad.size() + 1);
        try {
            const auto image = decodeLosslessJpeg(bad.data(), bad.size());
            EXPECT_EQ(image.samples.size(), size_t(image.width) * image.height * image.components);
            ++decoded;
        } catch (const std::runtime_error&) {
            ++rejected;
        }
    }
    EXPECT_GT(rejected, 0);
}

TEST(LosslessJpeg, EncoderRejectsBadParameters) {
    const std::vector<uint16_t> s(16, 0);
    const std::vector<uint16_t> tooBig(16, 4096);
    EXPECT_THROW(encodeLosslessJpeg(s.data(), 0, 4, 1, 16), std::invalid_argument);
    EXPECT_THROW(encodeLosslessJpeg(s.data(), 4, 4, 0, 16), std::invalid_argument);
    EXPECT_THROW(encodeLosslessJpeg(s.data(), 2, 2, 5, 16), std::invalid_argument);
    EXPECT_THROW(encodeLosslessJpeg(s.data(), 4, 4, 1, 1), std::invalid_argument);
    EXPECT_THROW(encodeLosslessJpeg(s.data(), 4, 4, 1, 17), std::invalid_argument);
    EXPECT_THROW(encodeLosslessJpeg(s.data(), 4, 4, 1, 16, 0), std::invalid_argument);
    EXPECT_THROW(encodeLosslessJpeg(s.data(), 4, 4, 1, 16, 8), std::invalid_argument);
    EXPECT_THROW(encodeLosslessJpeg(tooBig.data(), 4, 4, 1, 12), std::invalid_argument);
    EXPECT_NO_THROW(encodeLosslessJpeg(tooBig.data(), 4, 4, 1, 13));
}
