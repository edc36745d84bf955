// Tag values that are no finite number or far outside their meaning: the tag counts as absent
// with one warning, and the written DNG carries its default; levels that leave the image no range
// refuse the frame. Values real cameras write pass untouched.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include "dng/byteorder.h"
#include "dng/exception.h"
#include "dng/reader.h"
#include "fixture_dng.h"
#include "fixture_read.h"
#include "write_support.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Counts non-overlapping occurrences: each search resumes just past the previous match.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The values of a tag of the main raw directory, else of IFD0; empty when absent.
std::vector<double> valuesOf(const dng::Info& info, uint16_t t) {
    // The main raw directory is searched first, so its entry wins over IFD0's when both hold the
    // tag.
    const dng::TiffEntry* e = info.mainIfd() ? info.mainIfd()->find(t) : nullptr;
    if (!e) e = info.ifds[0].find(t);
    std::vector<double> v;
    // realAt gives each value as a double whatever its TIFF type, so rationals compare with plain
    // numbers.
    for (uint32_t i = 0; e && i < e->count; ++i) v.push_back(e->realAt(i));
    return v;
}

fixture::MosaicFile frameSpec() {
    fixture::MosaicFile s;
    s.width = 64;
    s.height = 48;
    s.bits = 12;
    return s;
}

struct ValueCase {
    const char* name;
    uint16_t tag;
    fixture::Value value;
    bool ifd0;                    // set in IFD0, else in the raw directory
    std::vector<double> written;  // what the output holds: the default (empty when absent), or the value kept
    bool warns = true;            // false for plausible values and for "unknown" (all 0/0)
};

// Lets gtest print a case by its name rather than dumping the struct's bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

std::vector<ValueCase> valueCases() {
    fixture::TiffWriter w;
    // Nine entries of -1000000 / 1: a colour matrix far outside any plausible range.
    std::vector<std::pair<int32_t, int32_t>> matrix(9, {-1000000, 1});
    std::vector<std::pair<int32_t, int32_t>> ordinary = {{8000, 10000}, {-2500, 10000}, {-900, 10000},
                                                         {-4000, 10000}, {12000, 10000}, {1500, 10000},
                                                         {-600, 10000},  {1700, 10000},  {6500, 10000}};
    std::vector<double> ordinaryValues;
    // The same plausible matrix as doubles, for example 8000 / 10000 = 0.8, which the output must
    // keep.
    for (auto [n, d] : ordinary) ordinaryValues.push_back(double(n) / d);
    // A case with an empty written list has no default, so the tag must be missing from the output
    // altogether.
    return {
        {"as_shot_neutral_zero_denominator", dng::tag::AsShotNeutral, w.rationals({{1, 0}, {1, 0}, {1, 0}}), true, {}},
        {"as_shot_neutral_inf", dng::tag::AsShotNeutral, w.doubles({0.5, kInf, 0.6}), true, {}},
        {"as_shot_neutral_zero", dng::tag::AsShotNeutral, w.rationals({{0, 1}, {1, 1}, {1, 2}}), true, {}},
        {"analog_balance_inf", dng::tag::AnalogBalance, w.rationals({{1, 0}, {1, 1}, {1, 1}}), true, {}},
        {"default_scale_inf", dng::tag::DefaultScale, w.rationals({{1, 0}, {1, 1}}), false, {1, 1}},
        {"default_scale_huge", dng::tag::DefaultScale, w.doubles({1e308, 1}), false, {1, 1}},
        {"baseline_exposure_min_int", dng::tag::BaselineExposure, w.srationals({{-2147483647, 1}}), true, {0}},
        {"baseline_exposure_nan", dng::tag::BaselineExposure, w.doubles({kNaN}), true, {0}},
        {"baseline_noise_zero_denominator", dng::tag::BaselineNoise, w.rationals({{3, 0}}), true, {1}},
        {"neutral_partly_unknown", dng::tag::AsShotNeutral, w.rationals({{1, 2}, {0, 0}, {1, 2}}), true, {}},
        // All 0/0 is how writers say "unknown" (a camera writes BaselineExposure so): the default, quietly.
        {"baseline_exposure_unknown", dng::tag::BaselineExposure, w.srationals({{0, 0}}), true, {0}, false},
        {"baseline_noise_unknown", dng::tag::BaselineNoise, w.rationals({{0, 0}}), true, {1}, false},
        {"linear_response_limit_above_one", dng::tag::LinearResponseLimit, w.rationals({{7, 1}}), true, {1}},
        {"noise_profile_huge", dng::tag::NoiseProfile, w.doubles({1e308, 1e-6}), true, {}},
        {"noise_profile_nan", dng::tag::NoiseProfile, w.doubles({kNaN, 1e-6}), true, {}},
        {"color_matrix_millions", dng::tag::ColorMatrix2, w.srationals(matrix), true, {}},
        {"bayer_green_split_billions", dng::tag::BayerGreenSplit, w.longs({4000000000u}), false, {}},
        {"bayer_green_split_negative", dng::tag::BayerGreenSplit, w.srationals({{-1, 1}}), false, {}},
        {"forward_matrix_inf", dng::tag::ForwardMatrix1, w.floats({1, 0, 0, 0, float(kInf), 0, 0, 0, 1}), true, {}},
        {"user_crop_outside", dng::tag::DefaultUserCrop, w.rationals({{0, 1}, {0, 1}, {2, 1}, {1, 1}}), false, {}},
        {"user_crop_zero_denominator", dng::tag::DefaultUserCrop, w.rationals({{0, 1}, {0, 1}, {1, 0}, {1, 1}}), false, {}},
        {"crop_origin_zero_denominator", dng::tag::DefaultCropOrigin, w.rationals({{1, 0}, {0, 1}}), false, {0, 0}},
        {"tone_curve_nan", dng::tag::ProfileToneCurve, w.floats({0, 0, float(kNaN), 0.5f, 1, 1}), true, {}},
        // What cameras write passes as it is.
        {"color_matrix_ordinary", dng::tag::ColorMatrix1, w.srationals(ordinary), true, ordinaryValues, false},
        {"baseline_exposure_few_stops", dng::tag::BaselineExposure, w.srationals({{-25, 10}}), true, {-2.5}, false},
        {"noise_profile_real", dng::tag::NoiseProfile, w.doubles({2.1e-5, 3.4e-8}), true, {2.1e-5, 3.4e-8}, false},
        {"default_scale_half", dng::tag::DefaultScale, w.rationals({{1, 2}, {1, 1}}), false, {0.5, 1}, false},
        {"bayer_green_split_largest", dng::tag::BayerGreenSplit, w.longs({5000}), false, {5000}, false},
    };
}

class ImplausibleValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ImplausibleValue, CountsAsAbsentWithOneWarningAndTheOutputCarriesTheDefault) {
    const ValueCase& c = GetParam();
    fixture::MosaicFile spec = frameSpec();
    (c.ifd0 ? spec.ifd0Tags : spec.rawTags)[c.tag] = c.value;
    writetest::TempDir dir;
    const std::string input = dir.file("in.dng"), output = dir.file("out.dng");
    const std::vector<uint8_t> bytes = fixture::buildMosaic(spec);
    // loadToStage3 reads a path, so the fixture bytes are first written to the temporary
    // directory.
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::unique_ptr<writetest::Frame> frame;
    EXPECT_NO_THROW({
        frame = writetest::loadToStage3(input);
        writetest::writeFrame(*frame, output);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(frame) << err;
    // Exactly one warning names the tag by number. The second count shows that no other tag was
    // warned about either.
    EXPECT_EQ(occurrences(err, "(tag " + std::to_string(c.tag) + ") is ignored, as if absent"), c.warns ? 1u : 0u) << err;
    EXPECT_EQ(occurrences(err, "as if absent"), c.warns ? 1u : 0u) << err;

    dng::Host host;
    dng::Info back;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The written file is read back. It must parse and raise no warning, because the rejected
    // value was not carried into it.
    ASSERT_EQ(dng::parseDngInfo(fixture::wide(output), host, back, dng::DngOptions()), 0);
    const std::string backErr = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(backErr.find("as if absent"), std::string::npos) << backErr;
    const std::vector<double> written = valuesOf(back, c.tag);
    ASSERT_EQ(written.size(), c.written.size());
    // The tolerance is relative, 1e-4 of the expected value, so an expected 0 must match exactly.
    for (size_t i = 0; i < written.size(); ++i) EXPECT_NEAR(written[i], c.written[i], 1e-4 * std::fabs(c.written[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, ImplausibleValue, ::testing::ValuesIn(valueCases()),
                         [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// Levels that leave the image no range have no default that could stand in: the frame is
// refused as a bad file, with the reason logged once. Small negative deltas are normal.
TEST(ImplausibleLevels, RefuseTheFrame) {
    fixture::TiffWriter w;
    const fixture::MosaicFile base = frameSpec();
    struct Case {
        const char* name;
        std::map<uint16_t, fixture::Value> tags;
        const char* reason;  // empty: read
    };
    // rows(delta) builds BlackLevelDeltaV with the same delta on each of the 48 rows.
    auto rows = [&](double delta) { return w.doubles(std::vector<double>(base.height, delta)); };
    // Column deltas are 0 except 300 at column 17. With a black level of 3900, that one column
    // goes above the white level.
    std::vector<double> columns(base.width, 0.0);
    columns[17] = 300.0;
    const std::vector<Case> cases = {
        {"black_far_below_zero", {{dng::tag::BlackLevel, w.srationals({{-1000000, 1}})}}, "further below zero"},
        {"row_deltas_far_below_zero", {{dng::tag::BlackLevelDeltaV, rows(-5e6)}}, "further below zero"},
        {"black_zero_denominator", {{dng::tag::BlackLevel, w.rationals({{256, 0}})}}, "no finite number"},
        {"black_delta_nan", {{dng::tag::BlackLevelDeltaV, rows(kNaN)}}, "no finite number"},
        {"white_below_black", {{dng::tag::BlackLevel, w.shorts({300})}, {dng::tag::WhiteLevel, w.shorts({200})}},
         "white level is not above the black level"},
        {"column_delta_above_white", {{dng::tag::BlackLevel, w.shorts({3900})}, {dng::tag::BlackLevelDeltaH, w.doubles(columns)}},
         "white level is not above the black level"},
        {"black_above_default_white", {{dng::tag::BlackLevel, w.shorts({5000})}}, "white level is not above the black level"},
        {"small_negative_deltas", {{dng::tag::BlackLevel, w.shorts({256})}, {dng::tag::BlackLevelDeltaV, rows(-3.5)}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::MosaicFile spec = base;
        spec.rawTags = c.tags;
        // Dropping WhiteLevel leaves the frame with its default white level, which the black of
        // 5000 must exceed to be refused.
        if (std::string(c.name) == "black_above_default_white") spec.dropRawTags = {dng::tag::WhiteLevel};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto r = fixture::readDng(fixture::buildMosaic(spec));
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        if (!*c.reason) {
            EXPECT_EQ(r->code, 0) << err;
            // A frame that reads must log no error at all, not merely return 0.
            EXPECT_EQ(err.find("[ERROR]"), std::string::npos) << err;
            continue;
        }
        // A refused frame returns kErrorBadFormat with no negative. Its reason is logged exactly
        // once on stderr with the file name, and the error code appears on stdout.
        EXPECT_EQ(r->code, dng::kErrorBadFormat) << err;
        EXPECT_FALSE(r->negative);
        EXPECT_EQ(occurrences(err, c.reason), 1u) << err;
        EXPECT_NE(err.find("[ERROR] "), std::string::npos) << err;
        EXPECT_NE(err.find("fixture.dng"), std::string::npos) << err;
        EXPECT_NE(out.find("[ERROR] dng_error_bad_format"), std::string::npos) << out;
    }
}

// A colour image cannot be rendered without ColorMatrix1, and nothing can stand in for it: a
// colour frame left without a usable one (absent, implausible, unknown, the wrong size) is
// refused like a frame with unusable levels. One colour needs none.
TEST(ColorMatrix1, AColourFrameWithoutAUsableOneIsRefused) {
    fixture::TiffWriter w;
    // millions is implausible in every entry, and unknown is 0/0 in every entry.
    std::vector<std::pair<int32_t, int32_t>> millions(9, {-1000000, 1}), unknown(9, {0, 0});
    // A plausible matrix whose first value, 0.6461, identifies it after the read.
    const fixture::Value good = w.srationals({{6461, 10000}, {-1164, 10000}, {-857, 10000}, {-3825, 10000}, {11597, 10000},
                                              {2534, 10000}, {-416, 10000}, {1540, 10000}, {6039, 10000}});
    struct Case {
        const char* name;
        std::function<void(fixture::MosaicFile&)> change;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"absent", [](fixture::MosaicFile& s) { s.dropIfd0Tags = {dng::tag::ColorMatrix1}; }, true},
        {"implausible", [&](fixture::MosaicFile& s) { s.ifd0Tags[dng::tag::ColorMatrix1] = w.srationals(millions); }, true},
        {"all unknown", [&](fixture::MosaicFile& s) { s.ifd0Tags[dng::tag::ColorMatrix1] = w.srationals(unknown); }, true},
        {"six values", [&](fixture::MosaicFile& s) { s.ifd0Tags[dng::tag::ColorMatrix1] = w.doubles({1, 0, 0, 0, 1, 0}); }, true},
        {"text", [&](fixture::MosaicFile& s) { s.ifd0Tags[dng::tag::ColorMatrix1] = w.ascii("identity"); }, true},
        {"all zero", [&](fixture::MosaicFile& s) { s.ifd0Tags[dng::tag::ColorMatrix1] = w.doubles(std::vector<double>(9, 0.0)); }, true},
        {"1e-9 everywhere", [&](fixture::MosaicFile& s) { s.ifd0Tags[dng::tag::ColorMatrix1] = w.doubles(std::vector<double>(9, 1e-9)); }, true},
        {"rank one", [&](fixture::MosaicFile& s) { s.ifd0Tags[dng::tag::ColorMatrix1] = w.doubles(std::vector<double>(9, 1.0)); }, true},
        {"rank two", [&](fixture::MosaicFile& s) { s.ifd0Tags[dng::tag::ColorMatrix1] = w.doubles({1, 0, 0, 0, 1, 0, 1, 1, 0}); }, true},
        {"nearly singular",
         [&](fixture::MosaicFile& s) { s.ifd0Tags[dng::tag::ColorMatrix1] = w.doubles({1, 1, 1, 1, 1, 1.0000001, 1, 0, 0}); },
         true},
        {"singular in the raw directory, IFD0's good",
         [&](fixture::MosaicFile& s) {
             // IFD0 holds a good matrix while the raw directory holds a singular one. The raw
             // directory's matrix is plausible, so it is used, and the frame is refused.
             s.ifd0Tags[dng::tag::ColorMatrix1] = good;
             s.rawTags[dng::tag::ColorMatrix1] = w.doubles(std::vector<double>(9, 1.0));
         },
         true},
        {"implausible in the raw directory, IFD0's good",
         [&](fixture::MosaicFile& s) {
             // Here the raw directory's matrix is implausible and counts as absent, so IFD0's good
             // one applies, and 0.6461 is checked below.
             s.ifd0Tags[dng::tag::ColorMatrix1] = good;
             s.rawTags[dng::tag::ColorMatrix1] = w.srationals(millions);
         },
         false},
        {"one colour, none at all",
         [](fixture::MosaicFile& s) {
             s.dropIfd0Tags = {dng::tag::ColorMatrix1};
             // LinearRaw makes the frame one colour, which needs no ColorMatrix1.
             s.rawTags[dng::tag::PhotometricInterpretation] = fixture::TiffWriter().shorts({dng::kPhotometricLinearRaw});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::MosaicFile spec = frameSpec();
        c.change(spec);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto r = fixture::readDng(fixture::buildMosaic(spec));
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        if (!c.refused) {
            // A frame that is kept must also count as a valid DNG.
            EXPECT_TRUE(r->info.IsValidDNG()) << r->info.invalidReason();
            if (r->negative) EXPECT_NEAR(r->negative->metadata().colorMatrix1.v.at(0), 0.6461, 1e-4);
            continue;
        }
        EXPECT_EQ(r->code, dng::kErrorBadFormat) << err;
        EXPECT_FALSE(r->negative);
        // The error line appears once, even when the matrix is seen in both directories.
        EXPECT_EQ(occurrences(err, "[ERROR] fixture.dng: the colour image has no usable ColorMatrix1 (3 x 3 values)"), 1u) << err;
        EXPECT_NE(out.find("[ERROR] dng_error_bad_format"), std::string::npos) << out;
    }
}

// A directory may repeat a tag as often as its 65535 entries allow; dropping them all is one
// warning for the file, with their number, not one line each (the run log is what a crash
// report uploads).
TEST(ImplausibleValue, ARepeatedTagIsOneWarningPerFile) {
    fixture::MosaicFile spec = frameSpec();
    fixture::TiffWriter w;
    // 1000000 stops in the raw directory, far outside the -16 to 16 that the expected warning
    // states.
    spec.rawTags[dng::tag::BaselineExposure] = w.srationals({{1000000, 1}});
    std::vector<uint8_t> bytes = fixture::buildMosaic(spec);
    // A new IFD0 at the end of the file: the old one's entries, then BaselineExposure again and
    // again up to the most a directory can hold, all pointing at one value of 1e6 stops.
    auto u16 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8); };
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    };
    // The header's 32-bit word at byte 4 is the offset of IFD0.
    const uint32_t ifd0 = dng::loadU32(bytes.data() + 4, false);
    const uint32_t n = u16(ifd0);
    // The old directory's n entries of 12 bytes are copied, followed by its next-directory
    // pointer.
    const std::vector<uint8_t> entries(bytes.begin() + ifd0 + 2, bytes.begin() + ifd0 + 2 + 12 * n);
    const uint32_t next = dng::loadU32(bytes.data() + ifd0 + 2 + 12 * n, false);
    // The file is padded to an even length so the new value and directory start on a word
    // boundary.
    bytes.resize((bytes.size() + 1) & ~size_t(1));
    // One SRATIONAL value of 1000000 / 1 is written once, and every repeated entry points at it.
    const uint32_t value = uint32_t(bytes.size());
    put(1000000, 4);
    put(1, 4);
    // The repeats fill the directory to 65535 entries, the largest a 16-bit count can hold.
    const uint32_t repeats = 65535 - n, at = uint32_t(bytes.size());
    put(65535, 2);
    bytes.insert(bytes.end(), entries.begin(), entries.end());
    // Each entry is 12 bytes: tag, type, count 1, and the offset of the shared value.
    for (uint32_t i = 0; i < repeats; ++i) {
        put(dng::tag::BaselineExposure, 2);
        put(dng::kTypeSRational, 2);
        put(1, 4);
        put(value, 4);
    }
    put(next, 4);
    // The header is patched to point at the new IFD0. The old one stays in the file but is no
    // longer referenced.
    for (int i = 0; i < 4; ++i) bytes[size_t(4 + i)] = uint8_t(at >> (8 * i));
    // The entries alone take 65535 * 12 = 786420 bytes, so the file must exceed 750000 bytes.
    ASSERT_GT(bytes.size(), 750000u);

    const std::string file = fixture::writeTemp(bytes, "repeated.dng");
    // As the resolution probe reads it when the file is added, then as a render reads a frame:
    // header and pixels in one pass.
    auto captured = [](const std::function<void()>& read) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        read();
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        return err;
    };
    int32_t probed = -1, frame = -1;
    const std::string probeErr = captured([&] {
        dng::Host host;
        dng::Info info;
        probed = dng::parseDngInfo(fixture::wide(file), host, info, dng::DngOptions());
    });
    dng::Host host;
    dng::Info info;
    std::unique_ptr<dng::Negative> negative;
    const std::string renderErr = captured([&] {
        frame = dng::readNegativeFromFile(fixture::wide(file), host, info, negative, dng::DngOptions());
    });
    // Messages are cut to 2000 characters, as the log of a failed read could hold tens of
    // thousands of lines.
    ASSERT_EQ(probed, 0) << probeErr.substr(0, 2000);
    ASSERT_EQ(frame, 0) << renderErr.substr(0, 2000);
    // The warning counts repeats + 1 dropped entries: all the repeats, plus one more than IFD0
    // loses, since IFD0 keeps exactly its n old entries.
    const std::string line = "BaselineExposure (tag 50730) is ignored, as if absent: value 1 of 1 is 1e+06, outside -16 to 16; " +
                             std::to_string(repeats + 1) + " entries of the tag are dropped\n";
    for (const std::string& err : {probeErr, renderErr}) {
        // Both the probe and the full read log exactly one warning, which is that line.
        EXPECT_EQ(occurrences(err, "[WARNING]"), 1u) << err.substr(0, 2000);
        EXPECT_EQ(occurrences(err, line), 1u) << err.substr(0, 2000);
    }
    // IFD0 keeps exactly its original n entries, so every repeat is dropped.
    EXPECT_EQ(info.ifds[0].entries.size(), size_t(n));
    // With every BaselineExposure entry dropped, the negative takes the default of 0.
    EXPECT_EQ(negative->metadata().baselineExposure.value(), 0.0);
}

// A real camera's file is read as before: nothing is refused or warned about; only its
// BaselineExposure of 0/0 ("unknown") counts as absent, which gives the same 0.
TEST(ImplausibleValue, RealCameraFileReadsUnchanged) {
    const std::string path = fixture::dataFile("canon-eos550d-colorchart.dng");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dng::Host host;
    dng::Info info;
    std::unique_ptr<dng::Negative> negative;
    const int32_t code = dng::readNegativeFromFile(fixture::wide(path), host, info, negative, dng::DngOptions());
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(code, 0) << err;
    EXPECT_EQ(err.find("as if absent"), std::string::npos) << err;
    const dng::NegativeMetadata& md = negative->metadata();
    EXPECT_EQ(md.colorMatrix1.v.size(), 9u);
    EXPECT_EQ(md.asShotNeutral.size(), 3u);
    EXPECT_EQ(md.baselineExposure.value(), 0.0);
    // The sharpness the file stores passes untouched.
    EXPECT_EQ(md.baselineSharpness.value(), 4.0 / 3.0);
    // Every other entry of the file's directories is still there.
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    size_t stored = 0, kept = 0;
    for (const dng::Ifd& ifd : info.ifds) {
        kept += ifd.entries.size();
        const uint64_t at = ifd.offset;
        // Each directory's stored entry count is the 16-bit word at its offset, read in the file's
        // byte order.
        stored += dng::loadU16(bytes.data() + at, info.bigEndian);
    }
    // Exactly one entry in the whole file was dropped, and the next check shows it was IFD0's 0/0
    // BaselineExposure.
    EXPECT_EQ(kept + 1, stored);
    EXPECT_EQ(info.ifds[0].find(dng::tag::BaselineExposure), nullptr);
}

}  // namespace
