// Stage 2: linearisation, opcodes, the raw image kept for writing, digests, noise profiles and
// the four-colour form.

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <QCryptographicHash>
#include <algorithm>
#include <cmath>

#include "dng/digest.h"
#include "dng/exception.h"
#include "fixture_dng.h"
#include "fixture_read.h"

using fixture::MosaicFile;

namespace {

// Reference linearisation used by the checks below. It maps v from the black..white range onto
// 0..65535, clamps both ends and rounds half up. With black 2056 and white 15000, v = 8528 gives
// 6472 * 65535 / 12944 = 32767.5, which rounds to 32768. A v at or below black gives 0, and a v at
// or above white gives 65535.
uint16_t expectLinear(double v, double black, double white) {
    double x = (v - black) * 65535.0 / (white - black);
    if (x <= 0) return 0;
    if (x >= 65535) return 65535;
    return uint16_t(std::floor(x + 0.5));
}

// Reads a built file with the reader's stdout captured and thrown away. The result is returned
// whatever its code, so each caller checks r->code itself.
std::unique_ptr<fixture::ReadResult> readQuiet(const std::vector<uint8_t>& bytes) {
    testing::internal::CaptureStdout();
    auto r = fixture::readDng(bytes);
    testing::internal::GetCapturedStdout();
    return r;
}

// The Canon frame against a hand computation from its tags on LibRaw's decoding of its pixels.
TEST(Stage2, CanonMatchesHandComputation) {
    const std::string path = fixture::dataFile("canon-eos550d-colorchart.dng");
    dng::Host host;
    dng::Info info;
    std::unique_ptr<dng::Negative> neg;
    // Stdout is captured around both the read and the stage-2 build, since both may print
    // progress.
    testing::internal::CaptureStdout();
    ASSERT_EQ(dng::readNegativeFromFile(fixture::wide(path), host, info, neg, dng::DngOptions()), 0);
    // The second argument is the raw-image stage to keep: KeepStage2 passes 2 and then finds
    // RawImageStage() equal to 2.
    neg->BuildStage2Image(host, 2);
    testing::internal::GetCapturedStdout();
    const dng::Image& s2 = *neg->Stage2Image();
    // ActiveArea 26 152 1182 1886, BlackLevel 2056, WhiteLevel 15000 (as exiftool reports them).
    ASSERT_EQ(s2.width(), 1886u - 152u);
    ASSERT_EQ(s2.height(), 1182u - 26u);
    int32_t w = 0, h = 0;
    // stageImageSize must agree with the image that was actually built.
    dng::stageImageSize(*neg, 2, w, h);
    EXPECT_EQ(w, 1734);
    EXPECT_EQ(h, 1156);

    LibRaw raw;
    ASSERT_EQ(raw.open_file(path.c_str()), LIBRAW_SUCCESS);
    ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
    // raw_pitch is in bytes, so halving it gives the row stride in 16-bit samples of LibRaw's
    // unpacked raw_image.
    const size_t pitch = raw.imgdata.sizes.raw_pitch / 2;
    size_t wrong = 0;
    for (uint32_t y = 0; y < s2.height(); ++y)
        for (uint32_t x = 0; x < s2.width(); ++x) {
            // Offsetting by the active area's top of 26 and left of 152 lines the LibRaw sample up
            // with stage-2 pixel (y, x).
            uint16_t v = raw.imgdata.rawdata.raw_image[(y + 26) * pitch + x + 152];
            // Mismatches are counted rather than asserted one by one, so a failure over the
            // roughly two million pixels reports as one line.
            wrong += s2.row(y)[x] != expectLinear(v, 2056, 15000);
        }
    EXPECT_EQ(wrong, 0u);
}

// Linearisation table, then a 2 x 2 black pattern with row and column deltas, then the white
// level, inside the active area.
TEST(Stage2, TableBlackPatternDeltasAndActiveArea) {
    MosaicFile s;
    s.width = 12;
    s.height = 10;
    // At 12 bits every stored value can index the 4096-entry table below.
    s.bits = 12;
    fixture::TiffWriter w;
    std::vector<uint32_t> table(4096);
    // Integer division keeps each entry whole. The last entry is 4095 * 4095 / 300 = 55896, which
    // is above the white level of 50000, so the top of the curve clips to 65535.
    for (uint32_t i = 0; i < table.size(); ++i) table[i] = i * i / 300;  // a curve up to 55900
    s.rawTags[dng::tag::LinearizationTable] = w.shorts(table);
    // With a 2 x 2 repeat, BlackLevel holds four values, read in row order as the pattern below.
    // The first value, 2001/2, gives the fractional 1000.5.
    s.rawTags[dng::tag::BlackLevelRepeatDim] = w.shorts({2, 2});
    s.rawTags[dng::tag::BlackLevel] = w.rationals({{2001, 2}, {1100, 1}, {1200, 1}, {1300, 1}});
    // ActiveArea is top, left, bottom, right. Stage 2 is therefore 11 - 3 = 8 wide and 9 - 2 = 7
    // tall.
    const uint32_t top = 2, left = 3, bottom = 9, right = 11;  // 8 x 7 active area
    s.rawTags[dng::tag::ActiveArea] = w.longs({top, left, bottom, right});
    // dh holds one delta per active column and dv one per active row. They repeat the numbers of
    // the two tags below so the expected values can be computed.
    std::vector<double> dh{0, 1, 2, 3, 4, 5, 6, 7}, dv{-5, 0, 5, 10, 15, 20, 25};
    s.rawTags[dng::tag::BlackLevelDeltaH] = w.srationals({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}});
    s.rawTags[dng::tag::BlackLevelDeltaV] = w.srationals({{-5, 1}, {0, 1}, {5, 1}, {10, 1}, {15, 1}, {20, 1}, {25, 1}});
    s.rawTags[dng::tag::WhiteLevel] = w.longs({50000});
    auto r = readQuiet(fixture::buildMosaic(s));
    ASSERT_EQ(r->code, 0);
    // All 12 x 10 stored samples are copied before stage 2 is built, because building can release
    // stage 1 (KeepStage2 sees it become null).
    std::vector<uint16_t> px(r->negative->Stage1Image()->data(), r->negative->Stage1Image()->data() + 120);
    r->negative->BuildStage2Image(r->host, 2);
    const dng::Image& s2 = *r->negative->Stage2Image();
    ASSERT_EQ(s2.width(), 8u);
    ASSERT_EQ(s2.height(), 7u);
    const double pattern[2][2] = {{1000.5, 1100}, {1200, 1300}};
    for (uint32_t y = 0; y < 7; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            // The stored sample is at the active offset plus (top, left) and goes through the
            // table first. For example, active (0, 0) reads stored pixel (2, 3).
            double v = table[px[(y + top) * 12 + x + left]];
            // The pattern and the deltas are indexed from the active area's corner. At (0, 0) the
            // black level is 1000.5 + 0 - 5 = 995.5.
            double black = pattern[y % 2][x % 2] + dh[x] + dv[y];
            EXPECT_EQ(s2.row(y)[x], expectLinear(v, black, 50000)) << y << "," << x;
        }
}

// One opcode of list 2 (and TrimBounds) on a flat image, and what it must do to a few pixels.
struct OpcodeCase {
    // The name also becomes the gtest case name; write appends the opcode; check inspects the
    // resulting stage-2 image.
    const char* name;
    std::function<void(fixture::OpcodeWriter&)> write;
    std::function<void(const dng::Image&)> check;
};

class Opcodes : public ::testing::TestWithParam<OpcodeCase> {};

constexpr uint16_t kFlat = 1000;  // the stored (and, with white 65535, linear) value of every pixel

TEST_P(Opcodes, AppliedToStage2) {
    MosaicFile s;
    s.width = 8;
    s.height = 6;
    // Every pixel starts at kFlat, so each check only has to know which pixels an opcode touched.
    s.pixels.assign(48, kFlat);
    s.pixels[2 * 8 + 4] = 0;      // a bad pixel for FixBadPixelsConstant (red: row 2, column 4)
    s.pixels[3 * 8 + 3] = 0;      // and a green one
    fixture::OpcodeWriter op;
    // The case writes its one opcode into op, and op.bytes() becomes the whole OpcodeList2 below.
    GetParam().write(op);
    fixture::TiffWriter w;
    // Opcode lists are stored as plain bytes of TIFF type UNDEFINED.
    s.rawTags[dng::tag::OpcodeList2] = w.bytes(op.bytes(), dng::kTypeUndefined);
    auto r = readQuiet(fixture::buildMosaic(s));
    ASSERT_EQ(r->code, 0);
    r->negative->BuildStage2Image(r->host, 2);
    GetParam().check(*r->negative->Stage2Image());
    // Building stage 2 consumes list 2: afterwards the negative holds none of it, whichever opcode
    // it held.
    EXPECT_TRUE(r->negative->OpcodeList2().isEmpty());  // applied and dropped
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Opcodes,
    ::testing::Values(
        OpcodeCase{"MapTable",
                   [](fixture::OpcodeWriter& o) {
                       // The trailing arguments are plane, plane count, row pitch and column
                       // pitch, as the cases' own comments show. Here row pitch 1 and column pitch
                       // 2 select columns 0, 2, 4 and 6.
                       o.area(0, 0, 6, 8, 0, 1, 1, 2);  // every second column
                       // A table of 1001 entries covers inputs 0..1000, the largest value in the
                       // image; entry i is 3 * i.
                       o.u32(1001);
                       for (uint32_t i = 0; i <= 1000; ++i) o.u16(uint16_t(i * 3));
                       // end() closes the opcode with its id, here the one this case names
                       // MapTable.
                       o.end(7);
                   },
                   [](const dng::Image& im) {
                       // Column 0 is mapped, so 1000 becomes 3000. Column 1 is skipped by the
                       // pitch and keeps 1000.
                       EXPECT_EQ(im.at(1, 0), 3000);
                       EXPECT_EQ(im.at(1, 1), kFlat);
                       EXPECT_EQ(im.at(2, 4), 0);  // table[0]
                   }},
        OpcodeCase{"MapPolynomial",
                   [](fixture::OpcodeWriter& o) {
                       // With no trailing arguments the area takes all 6 rows and 8 columns.
                       o.area(0, 0, 6, 8);
                       // Degree 1, so two coefficients follow: 0.01 and 2.0.
                       o.u32(1);
                       o.f64(0.01);
                       o.f64(2.0);
                       o.end(8);
                   },
                   [](const dng::Image& im) {
                       // The polynomial works on values normalised to 0..1. 0.01 + 2 * 1000 /
                       // 65535 = 0.04052, and times 65535 that is 2655.35, which rounds to 2655.
                       EXPECT_EQ(im.at(0, 0), uint16_t(std::floor((0.01 + 2.0 * kFlat / 65535.0) * 65535.0 + 0.5)));
                   }},
        OpcodeCase{"DeltaPerRow",
                   [](fixture::OpcodeWriter& o) {
                       o.area(0, 0, 6, 8, 0, 1, 2, 1);  // rows 0, 2, 4
                       // Three deltas in normalised units, one for each selected row: 0, 2 and 4.
                       o.u32(3);
                       o.f32(0.0f);
                       // 100 / 65535 in normalised units adds exactly 100 to the 16-bit values of
                       // row 2.
                       o.f32(100.0f / 65535.0f);
                       // -1 drives row 4 below zero, which stage 2 clamps to 0.
                       o.f32(-1.0f);
                       o.end(10);
                   },
                   [](const dng::Image& im) {
                       EXPECT_EQ(im.at(0, 0), kFlat);
                       // Row 1 lies between the pitched rows and is not touched.
                       EXPECT_EQ(im.at(1, 0), kFlat);
                       EXPECT_EQ(im.at(2, 0), kFlat + 100);
                       EXPECT_EQ(im.at(4, 0), 0);  // clipped
                   }},
        OpcodeCase{"DeltaPerColumn",
                   [](fixture::OpcodeWriter& o) {
                       // Only columns 4..7. The four deltas that follow, 0, 10, 20 and 30 levels,
                       // apply one per column.
                       o.area(0, 4, 6, 8);
                       o.u32(4);
                       for (int i = 0; i < 4; ++i) o.f32(float(i) * 10.0f / 65535.0f);
                       o.end(11);
                   },
                   [](const dng::Image& im) {
                       EXPECT_EQ(im.at(0, 3), kFlat);
                       EXPECT_EQ(im.at(0, 5), kFlat + 10);
                       // A column delta applies on every row of the area, so row 5, column 7 gains
                       // 30.
                       EXPECT_EQ(im.at(5, 7), kFlat + 30);
                   }},
        OpcodeCase{"ScalePerRow",
                   [](fixture::OpcodeWriter& o) {
                       o.area(0, 0, 6, 8);
                       o.u32(6);
                       // Row i is scaled by i + 1, so row 5 becomes 6 * 1000 = 6000.
                       for (int i = 0; i < 6; ++i) o.f32(1.0f + float(i));
                       o.end(12);
                   },
                   [](const dng::Image& im) { EXPECT_EQ(im.at(5, 1), 6 * kFlat); }},
        OpcodeCase{"ScalePerColumn",
                   [](fixture::OpcodeWriter& o) {
                       o.area(0, 0, 6, 8);
                       o.u32(8);
                       // Columns 0..6 halve to 500. Column 7 would scale 1000 to 100000, past the
                       // 16-bit range.
                       for (int i = 0; i < 8; ++i) o.f32(i == 7 ? 100.0f : 0.5f);
                       o.end(13);
                   },
                   [](const dng::Image& im) {
                       EXPECT_EQ(im.at(0, 0), kFlat / 2);
                       EXPECT_EQ(im.at(1, 7), 65535);  // clipped
                   }},
        OpcodeCase{"GainMap",
                   [](fixture::OpcodeWriter& o) {
                       o.area(0, 0, 6, 8);
                       o.u32(2);    // points V
                       o.u32(2);    // points H
                       o.f64(1.0);  // spacing V, H (relative to the image)
                       o.f64(1.0);
                       o.f64(0.0);  // origin V, H
                       o.f64(0.0);
                       // One map plane, then four gains, one for each point of the 2 x 2 grid.
                       o.u32(1);
                       for (float g : {1.0f, 2.0f, 3.0f, 4.0f}) o.f32(g);
                       o.end(9);
                   },
                   [](const dng::Image& im) {
                       // Neither check touches the two zero pixels, which stay 0 under any gain.
                       EXPECT_EQ(im.at(0, 0), kFlat);
                       // Row 3 of 6 is halfway down, column 4 of 8 halfway across: the mean gain 2.5.
                       EXPECT_EQ(im.at(3, 4), uint16_t(2.5 * kFlat));
                   }},
        OpcodeCase{"FixBadPixelsConstant",
                   [](fixture::OpcodeWriter& o) {
                       o.u32(0);  // constant
                       o.u32(0);  // phase: red at the top left
                       o.end(4);
                   },
                   [](const dng::Image& im) {
                       // Both zero pixels are replaced. Since every neighbour holds 1000, any
                       // average of neighbours gives 1000.
                       EXPECT_EQ(im.at(2, 4), kFlat);
                       EXPECT_EQ(im.at(3, 3), kFlat);
                   }},
        OpcodeCase{"FixBadPixelsList",
                   [](fixture::OpcodeWriter& o) {
                       o.u32(0);  // phase
                       o.u32(1);  // points
                       o.u32(1);  // rectangles
                       // The single bad point: row 2, then column 4.
                       o.u32(2);
                       o.u32(4);
                       o.u32(3);  // rectangle rows 3..3, columns 3..4
                       o.u32(3);
                       o.u32(4);
                       o.u32(5);
                       o.end(5);
                   },
                   [](const dng::Image& im) {
                       EXPECT_EQ(im.at(2, 4), kFlat);
                       EXPECT_EQ(im.at(3, 3), kFlat);
                       // (3, 4) was never zero, and it still reads 1000 after the rectangle's
                       // repair.
                       EXPECT_EQ(im.at(3, 4), kFlat);
                   }},
        OpcodeCase{"TrimBounds",
                   [](fixture::OpcodeWriter& o) {
                       // Top 1, left 2, bottom 5, right 8: 5 - 1 = 4 rows and 8 - 2 = 6 columns
                       // remain.
                       for (uint32_t v : {1u, 2u, 5u, 8u}) o.u32(v);
                       o.end(6);
                   },
                   [](const dng::Image& im) {
                       EXPECT_EQ(im.width(), 6u);
                       EXPECT_EQ(im.height(), 4u);
                       EXPECT_EQ(im.bounds().top, 0);  // the trimmed image starts at 0, 0
                       EXPECT_EQ(im.row(1)[2], 0);     // the zero at row 2, column 4 moved to (1, 2)
                       EXPECT_EQ(im.row(2)[1], 0);     // and the one at row 3, column 3 to (2, 1)
                   }},
        OpcodeCase{"UnknownOptionalSkipped",
                   [](fixture::OpcodeWriter& o) {
                       // A one-word payload for an id the reader does not apply.
                       o.u32(42);
                       // Id 99 carries the optional flag, so the reader may skip it; the image
                       // stays flat and the read still succeeds.
                       o.end(99, 1 /* optional */);
                   },
                   [](const dng::Image& im) { EXPECT_EQ(im.at(0, 0), kFlat); }}),
    [](const ::testing::TestParamInfo<OpcodeCase>& i) { return std::string(i.param.name); });

// The work budget of opcode lists 1 and 2 on a 1024 x 1024 frame: 32 passes over the image, with
// a table lookup on every sample as one pass; lists that could take more are refused when the
// file is read, before any opcode is applied.
struct BudgetCase {
    const char* name;
    std::function<void(fixture::OpcodeWriter& list1, fixture::OpcodeWriter& list2)> write;
    // True when readDng must throw for the lists rather than return a negative.
    bool refused;
};

class OpcodeBudget : public ::testing::TestWithParam<BudgetCase> {};

constexpr uint32_t kSide = 1024;

// Appends n MapTable opcodes over the whole frame, each with a one-entry table. Each one counts as
// one plain pass.
void mapTables(fixture::OpcodeWriter& o, int n) {
    for (int i = 0; i < n; ++i) {
        o.area(0, 0, kSide, kSide);
        o.u32(1);
        o.u16(kFlat);
        o.end(7);
    }
}

// A gain map on one Bayer channel (every second row and column from `row`, `col`).
void channelGainMap(fixture::OpcodeWriter& o, uint32_t row, uint32_t col) {
    // A pitch of 2 in both directions from (row, col) picks one of the four Bayer sites, a quarter
    // of the samples.
    o.area(row, col, kSide, kSide, 0, 1, 2, 2);
    o.u32(2);
    o.u32(2);
    o.f64(1.0);
    o.f64(1.0);
    o.f64(0.0);
    o.f64(0.0);
    o.u32(1);
    // Unit gains leave the pixels as they are; only the cost of the map matters here.
    for (int i = 0; i < 4; ++i) o.f32(1.0f);
    o.end(9);
}

TEST_P(OpcodeBudget, RefusedBeforeAnyIsApplied) {
    // flatMegapixel is the 1024 x 1024 frame that the refusal message names.
    MosaicFile s = fixture::flatMegapixel();
    fixture::OpcodeWriter list1, list2;
    GetParam().write(list1, list2);
    fixture::TiffWriter w;
    // A writer with no opcodes adds no tag, so a case may fill only one of the two lists.
    if (list1.count) s.rawTags[dng::tag::OpcodeList1] = w.bytes(list1.bytes(), dng::kTypeUndefined);
    if (list2.count) s.rawTags[dng::tag::OpcodeList2] = w.bytes(list2.bytes(), dng::kTypeUndefined);
    const std::vector<uint8_t> bytes = fixture::buildMosaic(s);
    testing::internal::CaptureStdout();
    std::unique_ptr<fixture::ReadResult> r;
    std::string message;
    // A refused file surfaces as a dng::Exception thrown out of readDng. Its message is kept for
    // the checks below; for an accepted file it stays empty.
    try {
        r = fixture::readDng(bytes);
    } catch (const dng::Exception& e) {
        EXPECT_EQ(e.code(), dng::kErrorBadFormat);
        message = e.what();
    }
    testing::internal::GetCapturedStdout();
    if (GetParam().refused) {
        EXPECT_NE(message.find("The opcode lists of fixture.dng could take up to"), std::string::npos) << message;
        EXPECT_NE(message.find("passes over its 1024 x 1024 image, more than the 32 a frame may take"), std::string::npos)
            << message;
    } else {
        ASSERT_TRUE(message.empty()) << message;
        ASSERT_EQ(r->code, 0);
        // Accepted lists must then really run: stage 2 is built and keeps the full width.
        r->negative->BuildStage2Image(r->host, 2);
        EXPECT_EQ(r->negative->Stage2Image()->width(), kSide);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpcodeBudget,
    ::testing::Values(
        // What cameras write: bad pixels fixed on stage 1, a gain map and a polynomial per Bayer
        // channel on stage 2.
        BudgetCase{"camera_like_lists",
                   [](fixture::OpcodeWriter& l1, fixture::OpcodeWriter& l2) {
                       // FixBadPixelsConstant with constant 0 and phase 0.
                       l1.u32(0);
                       l1.u32(0);
                       l1.end(4);
                       // FixBadPixelsList with phase 0, 100 points and no rectangles.
                       l1.u32(0);
                       l1.u32(100);
                       l1.u32(0);
                       for (uint32_t i = 0; i < 100; ++i) {
                           // The points lie at (7i, 9i); the last is (693, 891), well inside the
                           // frame.
                           l1.u32(i * 7);
                           l1.u32(i * 9);
                       }
                       l1.end(5);
                       // c / 2 and c % 2 give the origins (0, 0), (0, 1), (1, 0) and (1, 1), one
                       // for each Bayer site.
                       for (uint32_t c = 0; c < 4; ++c) channelGainMap(l2, c / 2, c % 2);
                       for (uint32_t c = 0; c < 4; ++c) {
                           l2.area(c / 2, c % 2, kSide, kSide, 0, 1, 2, 2);
                           // A degree-1 polynomial, 0 + 1 * x, on each site maps every value to
                           // itself.
                           l2.u32(1);
                           l2.f64(0.0);
                           l2.f64(1.0);
                           l2.end(8);
                       }
                   },
                   false},
        BudgetCase{"plain_passes_at_the_limit", [](fixture::OpcodeWriter&, fixture::OpcodeWriter& l2) { mapTables(l2, 32); }, false},
        BudgetCase{"one_pass_too_many", [](fixture::OpcodeWriter&, fixture::OpcodeWriter& l2) { mapTables(l2, 33); }, true},
        BudgetCase{"both_lists_count_together",
                   [](fixture::OpcodeWriter& l1, fixture::OpcodeWriter& l2) {
                       // 17 passes in list 1 plus 16 in list 2 make 33, so the budget is shared by
                       // both lists, not given to each.
                       mapTables(l1, 17);
                       mapTables(l2, 16);
                   },
                   true},
        // A gain map costs six plain passes; on one channel of four, a quarter of that.
        BudgetCase{"channel_gain_maps_within",
                   [](fixture::OpcodeWriter&, fixture::OpcodeWriter& l2) {
                       // At a quarter of six passes, each map costs 1.5. 21 maps cost 31.5, within
                       // 32; the 22 below cost 33, beyond it.
                       for (int i = 0; i < 21; ++i) channelGainMap(l2, 0, 0);
                   },
                   false},
        BudgetCase{"channel_gain_maps_beyond",
                   [](fixture::OpcodeWriter&, fixture::OpcodeWriter& l2) {
                       for (int i = 0; i < 22; ++i) channelGainMap(l2, 0, 0);
                   },
                   true},
        // Bad-pixel rectangles are marked pixel by pixel, overlapping or not: the whole frame listed
        // twenty times is twenty passes besides the repair of every pixel.
        BudgetCase{"bad_pixel_rectangles",
                   [](fixture::OpcodeWriter& l1, fixture::OpcodeWriter&) {
                       l1.u32(0);
                       l1.u32(0);
                       // Twenty rectangles, each covering the whole 1024 x 1024 frame.
                       l1.u32(20);
                       for (int i = 0; i < 20; ++i)
                           for (uint32_t v : {0u, 0u, kSide, kSide}) l1.u32(v);
                       l1.end(5);
                   },
                   true},
        // An opcode on a plane the mosaic does not have changes nothing, but still walks every
        // pixel of its area.
        BudgetCase{"walks_over_missing_planes",
                   [](fixture::OpcodeWriter&, fixture::OpcodeWriter& l2) {
                       for (int i = 0; i < 33; ++i) {
                           // The area names plane 1, one plane, but the mosaic holds only plane 0;
                           // 33 such walks exceed the 32 passes.
                           l2.area(0, 0, kSide, kSide, 1, 1);
                           l2.u32(1);
                           l2.u16(0);
                           l2.end(7);
                       }
                   },
                   true},
        // Optional opcodes this layer cannot apply are skipped: they cost nothing.
        BudgetCase{"skipped_opcodes_cost_nothing",
                   [](fixture::OpcodeWriter&, fixture::OpcodeWriter& l2) {
                       for (int i = 0; i < 1000; ++i) {
                           // Opcode id 1 with a one-word payload, marked optional.
                           l2.u32(0);
                           l2.end(1, 1 /* optional */);
                       }
                   },
                   false}),
    [](const ::testing::TestParamInfo<BudgetCase>& i) { return std::string(i.param.name); });

// A small file whose lists would hold a reader for seconds (and a fuzzer past its time limit).
TEST(OpcodeBudget, FloodIsRefusedBeforeTheRawImageIsRead) {
    testing::internal::CaptureStdout();
    try {
        // opcodeFlood builds a small file whose lists exceed the budget many times over.
        fixture::readDng(fixture::opcodeFlood());
        ADD_FAILURE() << "the flood was read";
    } catch (const dng::Exception& e) {
        EXPECT_EQ(e.code(), dng::kErrorBadFormat);
        // The pass count is fixed by the fixture's lists, and the message must state it.
        EXPECT_NE(std::string(e.what()).find("could take up to 16200 passes"), std::string::npos) << e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // The only progress line is the one printed once the tags are in the negative, so the refusal
    // came before any pixels were read.
    EXPECT_EQ(out, "Read into the negative\n");
}

TEST(Stage2, OpcodeList1RunsOnStage1BeforeTheBlackLevel) {
    MosaicFile s;
    s.width = 4;
    s.height = 4;
    s.pixels.assign(16, 500);
    fixture::TiffWriter w;
    fixture::OpcodeWriter op;
    // ScalePerRow on the stored values: row 0 doubles from 500 to 1000, and rows 1..3 keep 500.
    op.area(0, 0, 4, 4);
    op.u32(4);
    for (float f : {2.0f, 1.0f, 1.0f, 1.0f}) op.f32(f);
    op.end(12);  // ScalePerRow on the stored values
    s.rawTags[dng::tag::OpcodeList1] = w.bytes(op.bytes(), dng::kTypeUndefined);
    // Black 100 and white 1100 give a range of 1000.
    s.rawTags[dng::tag::BlackLevel] = w.longs({100});
    s.rawTags[dng::tag::WhiteLevel] = w.longs({1100});
    auto r = readQuiet(fixture::buildMosaic(s));
    ASSERT_EQ(r->code, 0);
    r->negative->BuildStage2Image(r->host, 2);
    const dng::Image& s2 = *r->negative->Stage2Image();
    // Row 0 is scaled before the black is taken: (1000 - 100) * 65535 / 1000 = 58981.5, which
    // rounds to 58982.
    EXPECT_EQ(s2.at(0, 0), expectLinear(1000, 100, 1100));
    // Row 1 is unscaled: (500 - 100) * 65535 / 1000 = 26214.
    EXPECT_EQ(s2.at(1, 0), expectLinear(500, 100, 1100));
}

// The raw image kept for writing.
std::unique_ptr<fixture::ReadResult> readWithLists(bool list1, bool list2, uint32_t list3Version, bool list3Optional,
                                                   bool withDigest) {
    MosaicFile s;
    fixture::TiffWriter w;
    // Each list holds one ScalePerRow over a 1 x 1 area with scale 1.0, which changes no pixel.
    // Only the list's presence, version and optional flag matter.
    auto list = [&](uint32_t version, uint32_t flags) {
        fixture::OpcodeWriter op;
        op.area(0, 0, 1, 1);
        op.u32(1);
        op.f32(1.0f);
        // The second argument of end() is the flags word, where 1 marks the opcode optional; the
        // third is the opcode's version.
        op.end(12, flags, version);
        return w.bytes(op.bytes(), dng::kTypeUndefined);
    };
    if (list1) s.rawTags[dng::tag::OpcodeList1] = list(0x01050000, 0);
    if (list2) s.rawTags[dng::tag::OpcodeList2] = list(0x01050000, 0);
    if (list3Version) s.rawTags[dng::tag::OpcodeList3] = list(list3Version, list3Optional ? 1 : 0);
    // Sixteen bytes of 7 serve as a digest that these pixels do not match, as KeepStage2 expects.
    if (withDigest) s.ifd0Tags[dng::tag::RawImageDigest] = w.bytes(std::vector<uint8_t>(16, 7));
    return readQuiet(fixture::buildMosaic(s));
}

TEST(KeptRawImage, KeepStage2) {
    // Lists 1 and 2 carry a higher version than the save version set below, and list 3 a lower
    // one.
    auto r = readWithLists(true, true, 0x01030000, false, true);
    ASSERT_EQ(r->code, 0);
    EXPECT_FALSE(r->negative->RawImageDigestMatched());  // a wrong digest is a warning only
    dng::Negative& n = *r->negative;
    dng::Host host;
    host.SetSaveDNGVersion(0x01040000);
    // Keeping stage 2 releases stage 1. The kept raw image is a separate buffer with stage 2's
    // bounds and samples.
    n.BuildStage2Image(host, 2);
    EXPECT_EQ(n.RawImageStage(), 2);
    EXPECT_EQ(n.Stage1Image(), nullptr);
    ASSERT_NE(n.RawImage(), nullptr);
    ASSERT_NE(n.RawImage(), n.Stage2Image());
    EXPECT_EQ(n.RawImage()->bounds(), n.Stage2Image()->bounds());
    EXPECT_TRUE(std::equal(n.RawImage()->data(), n.RawImage()->data() + 16 * 12, n.Stage2Image()->data()));
    // Once stage 2 is kept, both digest flags and the linearisation info are cleared.
    EXPECT_FALSE(n.metadata().hasRawImageDigest);
    EXPECT_FALSE(n.metadata().hasNewRawImageDigest);
    EXPECT_EQ(n.linearizationInfo(), nullptr);
    // Lists 1 and 2 were applied at build time, so neither remains.
    EXPECT_TRUE(n.OpcodeList1().isEmpty());
    EXPECT_TRUE(n.OpcodeList2().isEmpty());
    EXPECT_EQ(n.OpcodeList3().count(), 1u);  // kept for writing

    // New stage-2 values reach the kept image only through the refresh.
    n.Stage2Image()->row(0)[0] = 4321;
    // Since the kept image is a copy, a write to stage 2 does not show in it until the refresh
    // below.
    EXPECT_NE(n.RawImage()->row(0)[0], 4321);
    n.RefreshRawImageFromStage2();
    EXPECT_EQ(n.RawImage()->row(0)[0], 4321);
}

TEST(KeptRawImage, RefreshDoesNothingAtStage0) {
    auto r = readWithLists(false, false, 0, false, false);
    dng::Negative& n = *r->negative;
    // The stored samples are copied before the build, which can release stage 1.
    std::vector<uint16_t> stored(n.Stage1Image()->data(), n.Stage1Image()->data() + 16 * 12);
    // At stage 0 the kept image is the stored data, and a refresh must leave it unchanged even
    // after stage 2 changes.
    n.BuildStage2Image(r->host, 0);
    EXPECT_EQ(n.RawImageStage(), 0);
    n.Stage2Image()->row(0)[0] = 4321;
    n.RefreshRawImageFromStage2();
    EXPECT_EQ(std::vector<uint16_t>(n.RawImage()->data(), n.RawImage()->data() + 16 * 12), stored);
}

struct ChooseCase {
    const char* name;
    bool list1, list2;
    uint32_t list3Version;
    bool list3Optional;
    // preferredSize and saveVersion are set on the host; stage is the RawImageStage the rules must
    // pick.
    uint32_t preferredSize, saveVersion;
    int32_t stage;
};

class KeepChosen : public ::testing::TestWithParam<ChooseCase> {};

TEST_P(KeepChosen, ByTheRules) {
    const ChooseCase& c = GetParam();
    auto r = readWithLists(c.list1, c.list2, c.list3Version, c.list3Optional, false);
    ASSERT_EQ(r->code, 0);
    dng::Host host;
    host.SetSaveDNGVersion(c.saveVersion);
    host.SetPreferredSize(c.preferredSize);
    // kRawImageStageNone leaves the choice of stage to the rules under test.
    r->negative->BuildStage2Image(host, dng::kRawImageStageNone);
    EXPECT_EQ(r->negative->RawImageStage(), c.stage);
    // Stages 0 to 2 keep a raw image, while 4 and 5 keep none.
    EXPECT_EQ(r->negative->RawImage() != nullptr, c.stage <= 2);
}

// List 1 above the save version keeps stage 1, and list 2 keeps stage 2. A required list 3 above
// it keeps stage 4 even with the other two present, while an optional one changes nothing. A
// preferred size also gives 4. Lists no higher than the save version keep stage 0, and a save
// version of 0 gives 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeepChosen,
    ::testing::Values(ChooseCase{"nothing", false, false, 0, false, 0, 0x01040000, 0},
                      ChooseCase{"list1_newer", true, false, 0, false, 0, 0x01040000, 1},
                      ChooseCase{"list2_newer", true, true, 0, false, 0, 0x01040000, 2},
                      ChooseCase{"list3_newer", true, true, 0x01050000, false, 0, 0x01040000, 4},
                      ChooseCase{"list3_newer_optional", false, false, 0x01050000, true, 0, 0x01040000, 0},
                      ChooseCase{"preferred_size", false, false, 0, false, 1024, 0x01040000, 4},
                      ChooseCase{"lists_not_newer", true, true, 0, false, 0, 0x01050000, 0},
                      ChooseCase{"no_save_keeps_none", true, true, 0, false, 0, 0, 5}),
    [](const ::testing::TestParamInfo<ChooseCase>& i) { return std::string(i.param.name); });

// The digest: MD5 of the samples as 16-bit little-endian values in row order.
TEST(Digest, StoredDigestIsCheckedAndAMismatchOnlyWarns) {
    MosaicFile s;
    s.pixels = fixture::ramp(s.width, s.height, 16);
    QByteArray le;
    // Each sample contributes its low byte, then its high byte, in row order.
    for (uint16_t v : s.pixels) {
        le.append(char(v & 0xff));
        le.append(char(v >> 8));
    }
    QByteArray md5 = QCryptographicHash::hash(le, QCryptographicHash::Md5);
    fixture::TiffWriter w;
    s.ifd0Tags[dng::tag::RawImageDigest] = w.bytes(std::vector<uint8_t>(md5.begin(), md5.end()));
    auto good = readQuiet(fixture::buildMosaic(s));
    ASSERT_EQ(good->code, 0);
    EXPECT_TRUE(good->negative->RawImageDigestMatched());

    // Flipping the low bit of one sample changes the MD5 but not the read: the code stays 0 and
    // stage 1 is still there.
    s.pixels[5] ^= 1;  // one sample differs from what the digest covers
    auto bad = readQuiet(fixture::buildMosaic(s));
    ASSERT_EQ(bad->code, 0);
    EXPECT_FALSE(bad->negative->RawImageDigestMatched());
    EXPECT_NE(bad->negative->Stage1Image(), nullptr);
}

// The newer digest: MD5 over the MD5s of 256 x 256 tiles in row-major order, edge tiles cut, each
// over its samples as 16-bit little-endian values row by row. Enough tiles that several threads
// share them.
TEST(Digest, NewDigestCoversEveryTileInOrder) {
    MosaicFile s;
    // 1900 = 7 * 256 + 108 and 1100 = 4 * 256 + 76. That gives 8 x 5 = 40 tiles, with the last
    // column 108 wide and the last row 76 tall.
    s.width = 1900;  // 8 x 5 tiles, the last column and row cut
    s.height = 1100;
    s.pixels = fixture::ramp(s.width, s.height, 16);
    QCryptographicHash all(QCryptographicHash::Md5);
    // Each tile is hashed on its own, and the 16-byte tile digests are then hashed in row-major
    // order.
    for (uint32_t ty = 0; ty < s.height; ty += 256)
        for (uint32_t tx = 0; tx < s.width; tx += 256) {
            QByteArray le;
            for (uint32_t y = ty; y < std::min(ty + 256, s.height); ++y)
                for (uint32_t x = tx; x < std::min(tx + 256, s.width); ++x) {
                    const uint16_t v = s.pixels[size_t(y) * s.width + x];
                    le.append(char(v & 0xff));
                    le.append(char(v >> 8));
                }
            all.addData(QCryptographicHash::hash(le, QCryptographicHash::Md5));
        }
    const QByteArray md5 = all.result();
    fixture::TiffWriter w;
    s.ifd0Tags[dng::tag::NewRawImageDigest] = w.bytes(std::vector<uint8_t>(md5.begin(), md5.end()));
    auto good = readQuiet(fixture::buildMosaic(s));
    ASSERT_EQ(good->code, 0);
    EXPECT_TRUE(good->negative->RawImageDigestMatched());

    s.pixels.back() ^= 1;  // in the last tile, cut on both sides
    auto bad = readQuiet(fixture::buildMosaic(s));
    ASSERT_EQ(bad->code, 0);
    EXPECT_FALSE(bad->negative->RawImageDigestMatched());
}

TEST(NoiseProfile, ValidityAndPlanes) {
    // Each case gives the tag's doubles, whether the profile suits the three-plane negative, and
    // the scale and offset expected for plane 2.
    struct Case { std::vector<double> values; bool valid; double scale2, offset2; } cases[] = {
        {{2e-5, 3e-8}, true, 2e-5, 3e-8},                                    // one function for every plane
        {{1e-5, 1e-8, 2e-5, 2e-8, 3e-5, 3e-8}, true, 3e-5, 3e-8},            // one per colour plane
        {{1e-5, 1e-8, 2e-5, 2e-8}, false, 0, 0},                             // neither
        {{0.0, 1e-8}, false, 0, 0},                                          // zero scale
        {{1e-5, -1e-8}, false, 0, 0},                                        // negative offset
    };
    for (const Case& c : cases) {
        MosaicFile s;
        fixture::TiffWriter w;
        s.rawTags[dng::tag::NoiseProfile] = w.doubles(c.values);
        auto r = readQuiet(fixture::buildMosaic(s));
        ASSERT_EQ(r->code, 0);
        const dng::NoiseProfile& p = r->negative->noiseProfile();
        // Validity follows the count. Two values are one pair for all planes and six are a pair
        // for each of three planes, while four match neither.
        EXPECT_EQ(p.IsValidForNegative(*r->negative), c.valid) << c.values.size();
        if (c.valid) {
            // With six values, plane 2 takes the third pair, 3e-5 and 3e-8; with two values it
            // takes the only pair.
            EXPECT_DOUBLE_EQ(p.NoiseFunction(2).Scale(), c.scale2);
            EXPECT_DOUBLE_EQ(p.NoiseFunction(2).Offset(), c.offset2);
        }
    }
}

TEST(Mosaic, PatternNamesPlanesInTheFilesPlaneOrder) {
    MosaicFile s;  // colours R G / G B, planes stored as blue, green, red
    fixture::TiffWriter w;
    // The plane order is written to both directories so that either one the reader consults
    // agrees.
    s.ifd0Tags[dng::tag::CFAPlaneColor] = w.bytes({2, 1, 0});
    s.rawTags[dng::tag::CFAPlaneColor] = w.bytes({2, 1, 0});
    auto r = readQuiet(fixture::buildMosaic(s));
    ASSERT_EQ(r->code, 0);
    // Pattern entries are plane indices in the file's order. Red is plane 2, green plane 1 and
    // blue plane 0, so R G / G B reads 2 1 1 0.
    EXPECT_EQ(r->negative->mosaicInfo().pattern, (std::vector<uint8_t>{2, 1, 1, 0}));
    EXPECT_EQ(r->negative->mosaicInfo().planeColor, (std::vector<uint8_t>{2, 1, 0}));
}

TEST(FourColorBayer, SecondGreenBecomesItsOwnPlane) {
    MosaicFile s;  // RGGB
    auto r = readQuiet(fixture::buildMosaic(s));
    dng::Negative& n = *r->negative;
    n.SetFourColorBayer();
    EXPECT_EQ(n.ColorChannels(), 4u);
    // The second green, at row 1 column 0 of RGGB, becomes plane 3. Red, the first green and blue
    // keep 0, 1 and 2.
    EXPECT_EQ(n.mosaicInfo().pattern, (std::vector<uint8_t>{0, 1, 3, 2}));
    ASSERT_EQ(n.metadata().colorMatrix1.rows, 4u);
    // Row 3 of the colour matrix copies row 1, so the two greens map to the same colour.
    for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(n.metadata().colorMatrix1(3, c), n.metadata().colorMatrix1(1, c));
    ASSERT_EQ(n.metadata().asShotNeutral.size(), 4u);
    // The as-shot neutral likewise repeats the first green's value for plane 3.
    EXPECT_EQ(n.metadata().asShotNeutral[3], n.metadata().asShotNeutral[1]);
    n.BuildStage2Image(r->host, 2);  // still linearises as one plane of samples
    EXPECT_EQ(n.Stage2Image()->planes(), 1u);
}

}  // namespace
