// Stage 3 and rendering: demosaic phases, white balance through the colour model, monochrome
// previews, preview sizes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "dng/crop.h"
#include "dng/exception.h"
#include "dng/image.h"
#include "dng/stage3.h"
#include "dng/tiff.h"
#include "dng/write.h"
#include "fixture_dng.h"
#include "write_support.h"

using namespace writetest;

namespace {

using Tags = std::map<uint16_t, fixture::Value>;

// A flat field: every CFA cell of colour c holds level[c].
std::string flatMosaic(const TempDir& dir, const std::string& name, uint32_t w, uint32_t h,
                       const std::vector<uint8_t>& pattern, const uint16_t level[3], const Tags& ifd0 = {}) {
    // Each call writes the file under the given name, replacing the one left by an earlier case.
    fixture::MosaicFile s;
    s.width = w;
    s.height = h;
    s.cfaPattern = pattern;
    s.pixels.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) s.pixels[size_t(y) * w + x] = level[pattern[(y % 2) * 2 + x % 2]];
    s.ifd0Tags = ifd0;
    const auto bytes = fixture::buildMosaic(s);
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

fixture::Value srat(const std::vector<double>& v) {
    std::vector<std::pair<int32_t, int32_t>> r;
    // Each value is scaled by 10000 and truncated toward zero into a signed rational; for example,
    // 0.5 becomes 5000/10000. Any digits beyond the fourth decimal are lost.
    for (double x : v) r.push_back({int32_t(x * 10000), 10000});
    return fixture::TiffWriter().srationals(r);
}

// The same nine values as the odd fixture's ColorMatrix1 in the writer test.
const std::vector<double> kCanonMatrix = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.1540, 0.6039};

}  // namespace

TEST(Stage3, EveryBayerPhaseDemosaicsAFlatFieldToItsColour) {
    TempDir dir;
    const uint16_t level[3] = {30000, 20000, 10000};
    // All four 2 x 2 arrangements of one red, two greens and one blue.
    for (const auto& pattern : std::vector<std::vector<uint8_t>>{{0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}}) {
        auto frame = loadToStage3(flatMosaic(dir, "flat.dng", 32, 24, pattern, level));
        const dng::Image* s3 = frame->negative->Stage3Image();
        ASSERT_NE(s3, nullptr);
        ASSERT_EQ(s3->planes(), 3u);
        ASSERT_EQ(s3->width(), 32u);
        // The samples run from 4 to 19 in y and from 4 to 25 in x, keeping 4 pixels away from the
        // border. Each plane must be within 2 of its flat level.
        for (int32_t y = 4; y < 20; y += 5)
            for (int32_t x = 4; x < 28; x += 7)
                for (uint32_t p = 0; p < 3; ++p)
                    EXPECT_NEAR(s3->at(y, x, p), level[p], 2) << "pattern " << int(pattern[0]) << int(pattern[1])
                                                             << int(pattern[2]) << int(pattern[3]) << " plane " << p;
    }
}

// With the second green made a colour of its own, the cells still name planes whose colours
// the interpolation follows.
TEST(Stage3, FourColourBayerStillInterpolates) {
    TempDir dir;
    const uint16_t level[3] = {30000, 20000, 10000};
    auto frame = loadToStage3(flatMosaic(dir, "flat.dng", 32, 24, {0, 1, 1, 2}, level));
    frame->negative->SetFourColorBayer();
    // Stage 3 was already built while loading, so it must be built again for the four-colour
    // setting to take effect.
    dng::BuildStage3Image(frame->host, *frame->negative);
    const dng::Image* s3 = frame->negative->Stage3Image();
    ASSERT_EQ(s3->planes(), 3u);
    for (uint32_t p = 0; p < 3; ++p) EXPECT_NEAR(s3->at(10, 10, p), level[p], 2);
}

TEST(Stage3, RefusesWhatItCannotInterpolateAndNeverMakesProxies) {
    dng::Host host;
    dng::Negative noStage2;
    try {
        // With no stage 2 image there is nothing to demosaic, and the error code is
        // kErrorBadFormat.
        dng::BuildStage3Image(host, noStage2);
        FAIL();
    } catch (const dng::Exception& e) {
        EXPECT_EQ(e.code(), dng::kErrorBadFormat);
    }
    dng::ImageWriter writer;
    try {
        // ConvertToProxy refuses even before it looks at the negative, with
        // kErrorNotYetImplemented and a fixed message.
        dng::ConvertToProxy(host, noStage2, writer, 1024);
        FAIL();
    } catch (const dng::Exception& e) {
        EXPECT_EQ(e.code(), dng::kErrorNotYetImplemented);
        EXPECT_STREQ(e.what(), "Not yet implemented");
    }
}

// A grey object, as the camera sees it under the as-shot light, must come out grey: this runs
// the white balance through the colour matrices (inverted, or the forward matrix path) and
// the adaptation to sRGB. Without any matrix the render still works, with the identity.
TEST(Render, TheAsShotNeutralRendersGrey) {
    TempDir dir;
    fixture::TiffWriter w;
    const uint16_t level[3] = {14000, 28000, 19600};  // camera neutral 0.5 : 1 : 0.7
    const fixture::Value neutral = w.rationals({{1, 2}, {1, 1}, {7, 10}});
    struct Case { const char* name; Tags tags; };
    const Case cases[] = {
        {"colour matrix",
         {{dng::tag::ColorMatrix1, srat(kCanonMatrix)},
          {dng::tag::CalibrationIlluminant1, w.shorts({21})},
          {dng::tag::AsShotNeutral, neutral}}},
        {"two matrices",
         {{dng::tag::ColorMatrix1, srat(kCanonMatrix)},
          {dng::tag::CalibrationIlluminant1, w.shorts({17})},
          {dng::tag::ColorMatrix2, srat({0.7, -0.1, -0.1, -0.3, 1.1, 0.2, 0.0, 0.1, 0.7})},
          {dng::tag::CalibrationIlluminant2, w.shorts({21})},
          {dng::tag::AsShotNeutral, neutral}}},
        {"forward matrix",
         {{dng::tag::ColorMatrix1, srat(kCanonMatrix)},
          {dng::tag::CalibrationIlluminant1, w.shorts({21})},
          {dng::tag::AsShotNeutral, neutral},
          {dng::tag::ForwardMatrix1, srat({0.4361, 0.3851, 0.1431, 0.2225, 0.7169, 0.0606, 0.0139, 0.0971, 0.7141})}}},
        {"no matrix", {{dng::tag::AsShotNeutral, neutral}}},
    };
    // The as-shot white given as a chromaticity (D65): the camera sees it as ColorMatrix x XYZ.
    uint16_t xyLevel[3];
    {
        // With Y = 1, the chromaticity (0.3127, 0.3290) gives X ≈ 0.9505 and Z ≈ 1.0891. The
        // camera response n is ColorMatrix times XYZ, scaled so its largest channel becomes 28000.
        const double X = 0.3127 / 0.3290, Z = (1 - 0.3127 - 0.3290) / 0.3290;
        double n[3];
        for (int i = 0; i < 3; ++i) n[i] = kCanonMatrix[size_t(i * 3)] * X + kCanonMatrix[size_t(i * 3 + 1)] + kCanonMatrix[size_t(i * 3 + 2)] * Z;
        const double top = std::max({n[0], n[1], n[2]});
        for (int i = 0; i < 3; ++i) xyLevel[i] = uint16_t(std::lround(28000 * n[i] / top));
    }
    {
        std::unique_ptr<Frame> frame;
        ASSERT_NO_THROW(frame = loadToStage3(flatMosaic(dir, "xy.dng", 64, 48, {0, 1, 1, 2}, xyLevel,
                                                        {{dng::tag::ColorMatrix1, srat(kCanonMatrix)},
                                                         {dng::tag::CalibrationIlluminant1, w.shorts({21})},
                                                         {dng::tag::AsShotWhiteXY, w.rationals({{3127, 10000}, {3290, 10000}})}})));
        frame->negative->metadata().asShotNeutral.clear();  // the fixture's default one would win
        dng::Renderer render(frame->host, *frame->negative);
        render.SetMaximumSize(32);
        const auto image = render.Render();
        // The pixel at row 12, column 16 is the middle of the 32 x 24 render, at byte offset (12 *
        // 32 + 16) * 3 = 1200.
        const uint8_t* px = image->pixels.data() + (12 * 32 + 16) * 3;
        EXPECT_NEAR(px[0], px[1], 2) << "white xy";
        EXPECT_NEAR(px[2], px[1], 2) << "white xy";
    }
    for (const Case& c : cases) {
        std::unique_ptr<Frame> frame;
        ASSERT_NO_THROW(frame = loadToStage3(flatMosaic(dir, "grey.dng", 64, 48, {0, 1, 1, 2}, level, c.tags))) << c.name;
        // The matrix is cleared after loading, so this case renders with no colour matrix at all.
        if (std::string(c.name) == "no matrix") frame->negative->metadata().colorMatrix1 = dng::Matrix();
        dng::Renderer render(frame->host, *frame->negative);
        // A maximum of 32 scales the 64 x 48 field down by half, to the 32 x 24 checked below.
        render.SetMaximumSize(32);
        const auto image = render.Render();
        ASSERT_EQ(image->planes, 3u);
        EXPECT_EQ(image->width, 32u);
        EXPECT_EQ(image->height, 24u);
        const uint8_t* px = image->pixels.data() + (12 * 32 + 16) * 3;
        EXPECT_NEAR(px[0], px[1], 2) << c.name;
        EXPECT_NEAR(px[2], px[1], 2) << c.name;
        EXPECT_GT(px[1], 100) << c.name;  // a bright grey, not black
    }
}

// Where every channel of the sensor is saturated the picture is white, not the colour of the
// white-balance gains (pink highlights).
TEST(Render, SaturatedHighlightsRenderWhite) {
    TempDir dir;
    fixture::TiffWriter w;
    // Every CFA cell is at full scale, so every channel clips before white balance is applied.
    const uint16_t level[3] = {65535, 65535, 65535};
    auto frame = loadToStage3(flatMosaic(dir, "clipped.dng", 64, 48, {0, 1, 1, 2}, level,
                                         {{dng::tag::ColorMatrix1, srat(kCanonMatrix)},
                                          {dng::tag::CalibrationIlluminant1, w.shorts({21})},
                                          {dng::tag::AsShotNeutral, w.rationals({{1, 2}, {1, 1}, {7, 10}})}}));
    dng::Renderer render(frame->host, *frame->negative);
    render.SetMaximumSize(32);
    const auto image = render.Render();
    const uint8_t* px = image->pixels.data() + (12 * 32 + 16) * 3;
    EXPECT_GE(px[0], 250);
    EXPECT_GE(px[1], 250);
    EXPECT_GE(px[2], 250);
}

TEST(Render, MonochromeNegativeGetsGrayPreviews) {
    dng::Negative negative;
    negative.metadata().colorChannels = 1;
    // The image is 900 rows by 1500 columns. The ramp x * 40 reaches 59960 at the last column,
    // within 16 bits.
    auto image = std::make_unique<dng::Image>(dng::Rect(0, 0, 900, 1500), 1);
    for (uint32_t y = 0; y < 900; ++y)
        for (uint32_t x = 0; x < 1500; ++x) image->row(y)[x] = uint16_t(x * 40);
    negative.SetStage3Image(std::move(image));
    Frame frame;
    // The frame borrows the stack negative; release() must run before the frame goes out of scope
    // so the unique_ptr never deletes it.
    frame.negative.reset(&negative);
    dng::PreviewList list;
    makePreviews(frame, list);
    frame.negative.release();
    ASSERT_EQ(list.Count(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(list[i].Planes(), 1u);
        EXPECT_EQ(list[i].info.colorSpace, dng::ColorSpace::GrayGamma22);
        EXPECT_EQ(list[i].info.applicationName, "dng_validate");
    }
    // The width is the longer side, so it takes the size limits exactly: 256 for the thumbnail and
    // 1024 for the JPEG preview.
    EXPECT_EQ(list[0].Width(), 256u);
    EXPECT_FALSE(list[0].IsCompressed());
    EXPECT_EQ(list[1].Width(), 1024u);
    EXPECT_TRUE(list[1].IsCompressed());
    const auto& jpeg = static_cast<const dng::JpegPreview&>(list[1]);
    const Picture p = decodeJpeg(jpeg.data);
    EXPECT_EQ(p.components, 1u);
    EXPECT_LT(p.pixels.front(), p.pixels[p.width - 1]);  // the ramp rises left to right
}

TEST(Render, SmallImageGetsOnlyTheThumbnail) {
    TempDir dir;
    const uint16_t level[3] = {10000, 20000, 15000};
    auto frame = loadToStage3(flatMosaic(dir, "small.dng", 200, 150, {0, 1, 1, 2}, level,
                                         {{dng::tag::ColorMatrix1, srat(kCanonMatrix)},
                                          {dng::tag::CalibrationIlluminant1, fixture::TiffWriter().shorts({21})}}));
    dng::PreviewList list;
    makePreviews(*frame, list);
    // At 200 x 150, the image is smaller than the 256-pixel thumbnail, so it is kept at its own
    // size and no JPEG preview is made.
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_FALSE(list[0].IsCompressed());
    EXPECT_EQ(list[0].Width(), 200u);
    EXPECT_EQ(list[0].Height(), 150u);
}

TEST(Render, JpegQualityScale) {
    // Sample points of the scale: 5 gives 60, 8 gives 84 and 12 gives 100. Values below 0 act as
    // 0, and values above 12 stay at 100.
    EXPECT_EQ(dng::jpegQualityFor(5), 60);
    EXPECT_EQ(dng::jpegQualityFor(8), 84);
    EXPECT_EQ(dng::jpegQualityFor(12), 100);
    EXPECT_EQ(dng::jpegQualityFor(-3), dng::jpegQualityFor(0));
    EXPECT_EQ(dng::jpegQualityFor(40), 100);
}

// Where the renderer and the writer place the default crop in a 100 x 80 image: a crop that
// fits stays as given, fractions included; a missing or sub-pixel size, or one past the far
// edge, takes the rest of the image; an origin outside is held on the last pixel.
TEST(DefaultCrop, IsPlacedInsideTheImage) {
    struct Case {
        const char* name;
        dng::URational ox, oy, sw, sh;
        dng::CropArea expected;
    };
    // Worked cases: no_size (where one rational has a zero denominator) and sub_pixel_size keep
    // the origin 10, 4 and take the rest, 100 - 10 = 90 by 80 - 4 = 76. past_the_edge cuts 100 x
    // 80 from origin 10, 10 down to 90 x 70. origin_outside holds 150, 90 on the last pixel, 99,
    // 79, with a 1 x 1 size. fractions_fit reaches exactly 0.5 + 98.5 = 99 and 0.25 + 79.75 = 80.
    const Case cases[] = {
        {"fits", {3, 1}, {5, 1}, {90, 1}, {70, 1}, {3, 5, 90, 70}},
        {"fractions_fit", {1, 2}, {1, 4}, {197, 2}, {319, 4}, {0.5, 0.25, 98.5, 79.75}},
        {"whole_image", {0, 1}, {0, 1}, {100, 1}, {80, 1}, {0, 0, 100, 80}},
        {"one_pixel", {10, 1}, {4, 1}, {1, 1}, {1, 1}, {10, 4, 1, 1}},
        {"no_size", {10, 1}, {4, 1}, {0, 0}, {0, 1}, {10, 4, 90, 76}},
        {"sub_pixel_size", {10, 1}, {4, 1}, {1, 2}, {9, 10}, {10, 4, 90, 76}},
        {"past_the_edge", {10, 1}, {10, 1}, {100, 1}, {80, 1}, {10, 10, 90, 70}},
        {"origin_outside", {150, 1}, {90, 1}, {20, 1}, {20, 1}, {99, 79, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dng::NegativeMetadata meta;
        meta.defaultCropOriginH = c.ox;
        meta.defaultCropOriginV = c.oy;
        meta.defaultCropSizeH = c.sw;
        meta.defaultCropSizeV = c.sh;
        const dng::CropArea got = dng::defaultCropWithin(meta, 100, 80);
        EXPECT_DOUBLE_EQ(got.left, c.expected.left);
        EXPECT_DOUBLE_EQ(got.top, c.expected.top);
        EXPECT_DOUBLE_EQ(got.width, c.expected.width);
        EXPECT_DOUBLE_EQ(got.height, c.expected.height);
    }
}

// The written file carries the crop as it was placed: unchanged rationals when it fits, the
// part inside the image when it runs past the edge; the previews are rendered from that area.
TEST(DefaultCrop, WrittenAndRenderedAsPlaced) {
    TempDir dir;
    const uint16_t level[3] = {30000, 20000, 10000};
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> origin, size;
        double left, top, width, height;
    };
    // In a 64 x 48 image, the fits crop ends at 53 and 42.5 and is kept as given. past_the_edge
    // asks for 64 x 48 from 8, 4 and is written as the 56 x 44 left inside.
    const Case cases[] = {
        {"fits", {{3, 1}, {5, 2}}, {{50, 1}, {40, 1}}, 3, 2.5, 50, 40},
        {"past_the_edge", {{8, 1}, {4, 1}}, {{64, 1}, {48, 1}}, 8, 4, 56, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TiffWriter w;
        fixture::MosaicFile s;
        s.width = 64;
        s.height = 48;
        s.cfaPattern = {0, 1, 1, 2};
        s.pixels.resize(size_t(s.width) * s.height);
        for (uint32_t y = 0; y < s.height; ++y)
            for (uint32_t x = 0; x < s.width; ++x) s.pixels[size_t(y) * s.width + x] = level[s.cfaPattern[(y % 2) * 2 + x % 2]];
        s.rawTags[dng::tag::DefaultCropOrigin] = w.rationals(c.origin);
        s.rawTags[dng::tag::DefaultCropSize] = w.rationals(c.size);
        const auto bytes = fixture::buildMosaic(s);
        std::ofstream(dir.file("crop.dng"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        auto frame = loadToStage3(dir.file("crop.dng"));
        writeFrame(*frame, dir.file("out.dng"));
        auto back = loadToStage3(dir.file("out.dng"));
        const dng::NegativeMetadata& m = back->negative->metadata();
        EXPECT_DOUBLE_EQ(m.defaultCropOriginH.value(), c.left);
        EXPECT_DOUBLE_EQ(m.defaultCropOriginV.value(), c.top);
        EXPECT_DOUBLE_EQ(m.defaultCropSizeH.value(), c.width);
        EXPECT_DOUBLE_EQ(m.defaultCropSizeV.value(), c.height);
        dng::PreviewList previews;
        makePreviews(*frame, previews);
        ASSERT_GE(previews.Count(), 1u);
        // Both crops are smaller than the 256-pixel thumbnail, so the first preview has the
        // rounded crop size itself, such as 50 x 40.
        EXPECT_EQ(previews[0].Width(), uint32_t(std::lround(c.width)));
        EXPECT_EQ(previews[0].Height(), uint32_t(std::lround(c.height)));
    }
}
