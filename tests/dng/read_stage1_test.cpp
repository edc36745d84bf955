// Stage-1 reading: every storage layout against the pixels that were stored, lossless JPEG
// written by an independent encoder, and the real files against LibRaw.

#include <gtest/gtest.h>
#include <libraw/libraw.h>
#include <tiffio.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>

#include "dng/exception.h"
#include "dng/raw_data.h"
#include "fixture_dng.h"
#include "fixture_read.h"

using fixture::MosaicFile;

namespace {

using fixture::pixelsOf;

// Holds one row of the layout table. The test below copies each field one-for-one into MosaicFile,
// so what a zero tile size or strip height means is decided by the fixture.
struct LayoutCase {
    const char* name;
    uint32_t bits, compression, tileWidth, tileLength, rowsPerStrip, predictor;
    bool bigEndian;
    // Rows that give no eighth value keep predictor 1; only the ljpeg predictor rows set 2 to 7.
    int ljpegPredictor = 1;
};

class Stage1Layout : public ::testing::TestWithParam<LayoutCase> {};

// Stores a ramp in the case's layout, reads the file back and requires a single-plane stage-1
// image of the same size. The stored samples themselves are the expected result.
TEST_P(Stage1Layout, ReadsBackTheStoredSamples) {
    const LayoutCase& c = GetParam();
    MosaicFile s;
    // The sizes are chosen so the last tiles and strips come out short. Width 38 is 2×16+6 with
    // 16-wide tiles and 32+6 with 32-wide ones, so the right-hand tiles hold only 6 real columns.
    s.width = 38;  // not a multiple of the tile width: edge tiles are cut
    // Height 22 likewise leaves partial last rows in every layout. It is 16+6 with 16-long tiles,
    // 8+8+6 with 8-long ones, 4×5+2 with 5-row strips and 3×7+1 with 7-row strips.
    s.height = 22;
    s.bits = c.bits;
    s.compression = c.compression;
    s.tileWidth = c.tileWidth;
    s.tileLength = c.tileLength;
    s.rowsPerStrip = c.rowsPerStrip;
    s.predictor = c.predictor;
    s.ljpegPredictor = c.ljpegPredictor;
    s.bigEndian = c.bigEndian;
    s.pixels = fixture::ramp(s.width, s.height, s.bits);
    // A code of 0 is the reader's success; the ASSERT stops the test before the negative is
    // dereferenced on failure.
    auto r = fixture::readDng(fixture::buildMosaic(s));
    ASSERT_EQ(r->code, 0);
    const dng::Image* img = r->negative->Stage1Image();
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width(), s.width);
    EXPECT_EQ(img->height(), s.height);
    EXPECT_EQ(img->planes(), 1u);
    EXPECT_EQ(pixelsOf(*img), s.pixels);
}

// The last argument names each instance after its name field. GoogleTest needs these names to be
// unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Stage1Layout,
    ::testing::Values(LayoutCase{"u8_strip", 8, dng::kCompressionNone, 0, 0, 0, dng::kPredictorNone, false},
                      LayoutCase{"u10_strips_be", 10, dng::kCompressionNone, 0, 0, 5, dng::kPredictorNone, true},
                      LayoutCase{"u12_tiles", 12, dng::kCompressionNone, 16, 16, 0, dng::kPredictorNone, false},
                      LayoutCase{"u14_strips", 14, dng::kCompressionNone, 0, 0, 7, dng::kPredictorNone, false},
                      LayoutCase{"u16_le_tiles", 16, dng::kCompressionNone, 16, 8, 0, dng::kPredictorNone, false},
                      LayoutCase{"u16_be_strip", 16, dng::kCompressionNone, 0, 0, 0, dng::kPredictorNone, true},
                      LayoutCase{"u13_tiles_be", 13, dng::kCompressionNone, 32, 16, 0, dng::kPredictorNone, true},
                      LayoutCase{"deflate16_tiles", 16, dng::kCompressionDeflate, 16, 16, 0, dng::kPredictorNone, false},
                      LayoutCase{"deflate16_predictor", 16, dng::kCompressionDeflate, 0, 0, 4, dng::kPredictorHorizontal, true},
                      LayoutCase{"deflate12_strips", 12, dng::kCompressionDeflate, 0, 0, 6, dng::kPredictorNone, false},
                      // Differences from two or four samples back, within each row of a tile or strip.
                      LayoutCase{"deflate16_tiles_predictor_x2", 16, dng::kCompressionDeflate, 16, 8, 0, dng::kPredictorHorizontalX2, false},
                      LayoutCase{"deflate16_strips_predictor_x4", 16, dng::kCompressionDeflate, 0, 0, 5, dng::kPredictorHorizontalX4, true},
                      LayoutCase{"deflate12_tiles_predictor_x4", 12, dng::kCompressionDeflate, 16, 16, 0, dng::kPredictorHorizontalX4, false},
                      LayoutCase{"deflate8_strips_predictor_x2", 8, dng::kCompressionDeflate, 0, 0, 3, dng::kPredictorHorizontalX2, false},
                      LayoutCase{"ljpeg16_tiles", 16, dng::kCompressionJPEG, 16, 16, 0, dng::kPredictorNone, false},
                      LayoutCase{"ljpeg12_strips", 12, dng::kCompressionJPEG, 0, 0, 8, dng::kPredictorNone, true},
                      LayoutCase{"ljpeg14_one_tile", 14, dng::kCompressionJPEG, 0, 0, 0, dng::kPredictorNone, false},
                      LayoutCase{"ljpeg16_predictor2", 16, dng::kCompressionJPEG, 16, 16, 0, dng::kPredictorNone, false, 2},
                      LayoutCase{"ljpeg16_predictor3", 16, dng::kCompressionJPEG, 16, 16, 0, dng::kPredictorNone, false, 3},
                      LayoutCase{"ljpeg16_predictor4", 16, dng::kCompressionJPEG, 16, 16, 0, dng::kPredictorNone, false, 4},
                      LayoutCase{"ljpeg14_predictor5", 14, dng::kCompressionJPEG, 16, 16, 0, dng::kPredictorNone, false, 5},
                      LayoutCase{"ljpeg12_predictor6", 12, dng::kCompressionJPEG, 16, 16, 0, dng::kPredictorNone, false, 6},
                      LayoutCase{"ljpeg16_predictor7", 16, dng::kCompressionJPEG, 16, 16, 0, dng::kPredictorNone, false, 7},
                      LayoutCase{"ljpeg16_odd_tile_one_component", 16, dng::kCompressionJPEG, 15, 8, 0, dng::kPredictorNone, false}),
    [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

// The horizontal-difference predictors on stored differences, against sums worked out by hand:
// each sample adds the decoded sample one (2), two (34892) or four (34893) back in its row,
// modulo 2^16, and every row starts afresh.
struct PredictorCase {
    // The Predictor tag value written into the file, one of the three horizontal-difference kinds.
    uint32_t predictor;
    // The sixteen samples the reader must produce, two rows of eight, worked out by hand from the
    // stored values.
    std::vector<uint16_t> decoded;
};

class Stage1Predictor : public ::testing::TestWithParam<PredictorCase> {};

// The fixture stores the pixels unchanged, and the Predictor tag is then set directly. The reader
// therefore treats the stored values as differences and must sum them back.
TEST_P(Stage1Predictor, AddsTheSampleItsDistanceBack) {
    MosaicFile s;
    s.width = 8;
    s.height = 2;
    s.compression = dng::kCompressionDeflate;
    s.pixels = {100, 200, 1, 2, 3, 4, 5, 6,            // stored as they are (the fixture's predictor 1)
                65000, 10, 1000, 65535, 0, 0, 0, 0};
    fixture::TiffWriter w;
    // Row two shows the 2^16 wrap. For predictor 2 it gives 65010+1000 = 66010, which wraps to
    // 474, and then 474+65535 wraps to 473.
    s.rawTags[dng::tag::Predictor] = w.shorts({GetParam().predictor});
    auto r = fixture::readDng(fixture::buildMosaic(s));
    ASSERT_EQ(r->code, 0);
    EXPECT_EQ(pixelsOf(*r->negative->Stage1Image()), GetParam().decoded);
}

// For predictor 34892 the second row gives 1000+65000 = 66000, which wraps to 464, and 65535+10
// wraps to 9. Those two values then repeat because the stored differences are zero.
INSTANTIATE_TEST_SUITE_P(
    Predictors, Stage1Predictor,
    ::testing::Values(PredictorCase{dng::kPredictorHorizontal,
                                    {100, 300, 301, 303, 306, 310, 315, 321,  //
                                     65000, 65010, 474, 473, 473, 473, 473, 473}},
                      PredictorCase{dng::kPredictorHorizontalX2,
                                    {100, 200, 101, 202, 104, 206, 109, 212,  //
                                     65000, 10, 464, 9, 464, 9, 464, 9}},
                      PredictorCase{dng::kPredictorHorizontalX4,
                                    {100, 200, 1, 2, 103, 204, 6, 8,  //
                                     65000, 10, 1000, 65535, 65000, 10, 1000, 65535}}),
    [](const ::testing::TestParamInfo<PredictorCase>& i) { return std::to_string(i.param.predictor); });

// Lossless JPEG written by the JPEG reference software (libjpeg-tools), one component.
TEST(Stage1LosslessJpeg, ReadsWhatAnIndependentEncoderWrote) {
    // The ramp is written as a binary PGM, given to the external jpeg tool, and the tool's output
    // is wrapped unchanged as the only strip of a DNG.
    QTemporaryDir dir;
    const uint32_t w = 40, h = 24, bits = 16;
    std::vector<uint16_t> px = fixture::ramp(w, h, bits);
    // A PGM with a maximum value above 255 stores two bytes per sample, most significant first;
    // the loop below writes them in that order.
    QByteArray pgm = QByteArray("P5\n") + QByteArray::number(w) + " " + QByteArray::number(h) + "\n65535\n";
    for (uint16_t v : px) {
        pgm.append(char(v >> 8));
        pgm.append(char(v & 0xff));
    }
    QString in = dir.filePath("in.pgm"), out = dir.filePath("out.jpg");
    {
        QFile f(in);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pgm);
    }
    QProcess p;
    p.start("jpeg", {"-p", "-c", in, out});
    // waitForFinished returns false on a timeout after 30 s or if the process never started, so a
    // missing tool fails here.
    ASSERT_TRUE(p.waitForFinished(30000));
    QFile jf(out);
    // The tool's standard error is reported when no output file appears.
    ASSERT_TRUE(jf.open(QIODevice::ReadOnly)) << "the jpeg tool wrote nothing: " << p.readAllStandardError().toStdString();
    QByteArray j = jf.readAll();

    // A DNG whose single strip is the encoder's stream.
    fixture::TiffWriter tw;
    fixture::Directory d;
    d.tags[dng::tag::DNGVersion] = tw.bytes({1, 4, 0, 0});
    d.tags[dng::tag::NewSubFileType] = tw.longs({dng::kSubFileMain});
    d.tags[dng::tag::ImageWidth] = tw.longs({w});
    d.tags[dng::tag::ImageLength] = tw.longs({h});
    d.tags[dng::tag::BitsPerSample] = tw.shorts({bits});
    d.tags[dng::tag::Compression] = tw.shorts({dng::kCompressionJPEG});
    d.tags[dng::tag::PhotometricInterpretation] = tw.shorts({dng::kPhotometricCFA});
    d.tags[dng::tag::SamplesPerPixel] = tw.shorts({1});
    // One strip as tall as the image, so the single blob below is the whole encoded stream.
    d.tags[dng::tag::RowsPerStrip] = tw.longs({h});
    d.tags[dng::tag::CFARepeatPatternDim] = tw.shorts({2, 2});
    d.tags[dng::tag::CFAPattern] = tw.bytes({0, 1, 1, 2});
    d.tags[dng::tag::ColorMatrix1] = tw.doubles({1, 0, 0, 0, 1, 0, 0, 0, 1});  // a colour image needs one
    d.blobs.push_back(std::vector<uint8_t>(j.begin(), j.end()));
    auto r = fixture::readDng(tw.build(d));
    ASSERT_EQ(r->code, 0);
    // Compares against the same ramp that went into the PGM, so any decoding difference shows as a
    // mismatch.
    EXPECT_EQ(pixelsOf(*r->negative->Stage1Image()), px);
}

// The stage-1 samples of the real mosaic files equal what LibRaw decodes from them.
class RealFile : public ::testing::TestWithParam<const char*> {};

// Reads the same file with this library and with LibRaw, then compares every row of raw samples
// and the white and black levels.
TEST_P(RealFile, Stage1EqualsLibRaw) {
    const std::string path = fixture::dataFile(GetParam());
    dng::Host host;
    dng::Info info;
    std::unique_ptr<dng::Negative> neg;
    // fixture::wide turns the path into the form readNegativeFromFile takes; 0 is success.
    ASSERT_EQ(dng::readNegativeFromFile(fixture::wide(path), host, info, neg, dng::DngOptions()), 0);
    const dng::Image& img = *neg->Stage1Image();

    auto raw = std::make_unique<LibRaw>();
    ASSERT_EQ(raw->open_file(path.c_str()), LIBRAW_SUCCESS);
    ASSERT_EQ(raw->unpack(), LIBRAW_SUCCESS);
    // raw_image is LibRaw's buffer for one-sample-per-pixel data, so a null here means the file
    // did not decode as a mosaic.
    ASSERT_NE(raw->imgdata.rawdata.raw_image, nullptr);
    const auto& sz = raw->imgdata.sizes;
    ASSERT_EQ(img.width(), sz.raw_width);
    ASSERT_EQ(img.height(), sz.raw_height);
    // LibRaw applies a linearisation table while it decodes; none of these files has one.
    ASSERT_TRUE(neg->linearizationInfo()->table.empty());
    size_t mismatches = 0;
    for (uint32_t y = 0; y < img.height(); ++y) {
        // raw_pitch is in bytes, so halving it gives the row stride in 16-bit samples. Padding at
        // the end of LibRaw's rows is skipped this way.
        const uint16_t* theirs = raw->imgdata.rawdata.raw_image + size_t(y) * (sz.raw_pitch / 2);
        // Counts whole rows that differ rather than single samples, comparing width×2 bytes of
        // 16-bit data.
        mismatches += std::memcmp(img.row(y), theirs, img.width() * 2) != 0;
    }
    EXPECT_EQ(mismatches, 0u);
    // Levels as LibRaw reads them.
    dng::LinearizationInfo lin = *neg->linearizationInfo();
    lin.PostParse(img.bounds(), 1, neg->metadata().bitsPerSample);  // defaults for absent tags
    EXPECT_EQ(uint32_t(lin.whiteLevel[0]), raw->imgdata.color.maximum);
    double black = lin.blackLevel.empty() ? 0.0 : lin.blackLevel[0];
    // LibRaw splits black into a common value, per-channel values in cblack[0..3] and a repeating
    // pattern starting at cblack[6]. Their sum for the first channel and first pattern cell is
    // compared with the first DNG black level.
    EXPECT_EQ(uint32_t(black), raw->imgdata.color.black + raw->imgdata.color.cblack[0] + raw->imgdata.color.cblack[6]);
}

// dcraw's document mode (-D: stored values, no scaling) shows the active area of the Canon frame.
TEST(RealFileDcraw, CanonActiveAreaEqualsDcraw) {
    // Decodes the Canon file with dcraw and compares every sample of its output with the stage-1
    // image inside the active area.
    const std::string path = fixture::dataFile("canon-eos550d-colorchart.dng");
    QTemporaryDir dir;
    const QString out = dir.filePath("dcraw.tiff");
    QProcess p;
    p.setStandardOutputFile(out);
    // In dcraw, -4 writes 16-bit linear values, -T writes a TIFF and -c sends it to standard
    // output, which is redirected into the temporary file.
    p.start("dcraw", {"-D", "-4", "-T", "-c", QString::fromStdString(path)});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0);
    TIFF* tif = TIFFOpen(out.toLocal8Bit().constData(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t w = 0, h = 0;
    // TIFFGetField leaves w and h at 0 when the tag is absent, and the size assertions below then
    // fail.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);

    dng::Host host;
    dng::Info info;
    std::unique_ptr<dng::Negative> neg;
    // The reader's standard output is captured and the captured text dropped, so it does not mix
    // into the test log.
    testing::internal::CaptureStdout();
    ASSERT_EQ(dng::readNegativeFromFile(fixture::wide(path), host, info, neg, dng::DngOptions()), 0);
    testing::internal::GetCapturedStdout();
    const dng::Rect area = neg->linearizationInfo()->activeArea;
    ASSERT_EQ(w, area.width());
    ASSERT_EQ(h, area.height());
    // Sized for one row of single-sample 16-bit data, the layout the -D -4 output is read as here.
    std::vector<uint16_t> line(w);
    size_t wrong = 0;
    for (uint32_t y = 0; y < h; ++y) {
        // TIFFReadScanline returns 1 when row y was read into the buffer.
        ASSERT_EQ(TIFFReadScanline(tif, line.data(), y, 0), 1);
        // dcraw's column x and row y map to the stage-1 sample offset by the active area's top and
        // left.
        for (uint32_t x = 0; x < w; ++x) wrong += line[x] != neg->Stage1Image()->at(area.top + int32_t(y), area.left + int32_t(x));
    }
    TIFFClose(tif);
    EXPECT_EQ(wrong, 0u);
}

// Both files must pass the empty-linearisation-table assertion for the LibRaw comparison to hold.
INSTANTIATE_TEST_SUITE_P(Files, RealFile,
                         ::testing::Values("canon-eos550d-colorchart.dng", "synthetic-rggb-1024.dng"));

}  // namespace
