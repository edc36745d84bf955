// Parsing and validation: which files are DNGs this program can merge, the output size the
// task tree shows, the host settings, and damaged input.

#include <gtest/gtest.h>

#include <QReadWriteLock>
#include <atomic>
#include <thread>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <tiffio.h>

#include "dng/byteorder.h"
#include "dng/exception.h"
#include "dng/probe.h"
#include "dng/raw_data.h"
#include "dng/xmp.h"
#include "fixture_dng.h"
#include "fixture_read.h"

using fixture::MosaicFile;

namespace {

// One fixture with the codes both entry points must return and the output size expected after the
// crop and the orientation.
struct RealCase {
    const char* file;
    // All four fixtures parse with code 0. The refusal of the two that cannot be merged only comes
    // from the read step.
    int32_t parseCode;   // parseDngInfo
    int32_t readCode;    // readNegativeFromFile
    int32_t width, height;
};

class RealFileParse : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealFileParse, ProbeAndLoadAgree) {
    const RealCase& c = GetParam();
    const std::wstring path = fixture::wide(fixture::dataFile(c.file));
    dng::Host host;
    dng::Info info;
    // The probe path: parsing alone, with default options and a fresh host.
    ASSERT_EQ(dng::parseDngInfo(path, host, info, dng::DngOptions()), c.parseCode);
    int32_t w = 0, h = 0;
    // Writes the output size taken from the main directory's crop and orientation.
    dng::dngOutputSize(info.mainIfd(), w, h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);

    // readNegativeFromFile prints its progress and errors to stdout, and those lines are checked
    // below.
    testing::internal::CaptureStdout();
    dng::Host host2;
    dng::Info info2;
    std::unique_ptr<dng::Negative> neg;
    int32_t code = dng::readNegativeFromFile(path, host2, info2, neg, dng::DngOptions());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.readCode);
    // The output must start with the "Read into the negative" line: position 0, not merely
    // somewhere.
    EXPECT_EQ(out.find("Read into the negative\n"), 0u);
    // The bad-format error line appears exactly when the expected code is kErrorBadFormat.
    EXPECT_EQ(out.find("[ERROR] dng_error_bad_format\n") != std::string::npos, c.readCode == dng::kErrorBadFormat);
    // The resolution probe and the load step give the same size for the same file.
    int32_t w2 = 0, h2 = 0;
    dng::dngOutputSize(info2.mainIfd(), w2, h2);
    EXPECT_EQ(w2, w);
    EXPECT_EQ(h2, h);
    // A negative is handed back only on success. A refused file leaves the pointer null.
    EXPECT_EQ(neg != nullptr, c.readCode == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RealFileParse,
    ::testing::Values(RealCase{"canon-eos550d-colorchart.dng", 0, 0, 1734, 1156},
                      RealCase{"synthetic-rggb-1024.dng", 0, 0, 1024, 1024},
                      // Valid DNGs, refused for merging: demosaiced data, lossy JPEG data.
                      // Orientation 6 (a quarter turn) in IFD0 applies to the raw SubIFD.
                      RealCase{"iphone12pro-proraw-linear-nopixels.dng", 0, dng::kErrorBadFormat, 3024, 4032},
                      RealCase{"lg-g4-linearraw-lossy.dng", 0, dng::kErrorBadFormat, 600, 338}));

// Files that must be refused with the bad-format code and line, and the reason logged.
struct RefusalCase {
    // Used as the test's name suffix through the name generator below.
    const char* name;
    // Edits the default mosaic description. The writer is passed so that a case can encode tag
    // values such as shorts or bytes.
    std::function<void(MosaicFile&, fixture::TiffWriter&)> change;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// The default MosaicFile builds a file that reads with code 0 (see DirectoryLoop), so any refusal
// here comes from the one change a case makes.
TEST_P(Refusal, GivesBadFormat) {
    MosaicFile s;
    fixture::TiffWriter w;
    GetParam().change(s, w);
    testing::internal::CaptureStdout();
    auto r = fixture::readDng(fixture::buildMosaic(s));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r->code, dng::kErrorBadFormat);
    EXPECT_NE(out.find("[ERROR] dng_error_bad_format\n"), std::string::npos);
    // A refused file must not leave a partly built negative behind.
    EXPECT_EQ(r->negative, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"plain_tiff", [](MosaicFile& s, fixture::TiffWriter&) { s.dngVersion = false; }},
        RefusalCase{"xtrans_6x6", [](MosaicFile& s, fixture::TiffWriter&) {
                        // The width becomes 24, a multiple of 6, unlike the default 16, so that
                        // the 6 x 6 pattern's size is the only thing at fault.
                        s.width = 24;
                        s.cfaDims = {6, 6};
                        s.cfaPattern = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                                        1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};
                    }},
        // Patterns that repeat Bayer colours but not every 2 x 2 pixels.
        RefusalCase{"cfa_2x4", [](MosaicFile& s, fixture::TiffWriter&) {
                        // This pattern is the 2 x 2 cell repeated twice across. It is still
                        // refused, so the check goes by the declared repeat size rather than the
                        // colours.
                        s.cfaDims = {2, 4};
                        s.cfaPattern = {0, 1, 0, 1, 1, 2, 1, 2};
                    }},
        RefusalCase{"cfa_4x2", [](MosaicFile& s, fixture::TiffWriter&) {
                        s.cfaDims = {4, 2};
                        s.cfaPattern = {0, 1, 1, 2, 0, 1, 1, 2};
                    }},
        RefusalCase{"cfa_4x4_of_bayer_cells", [](MosaicFile& s, fixture::TiffWriter&) {
                        s.cfaDims = {4, 4};
                        s.cfaPattern = {0, 1, 0, 1, 1, 2, 1, 2, 0, 1, 0, 1, 1, 2, 1, 2};
                    }},
        RefusalCase{"cfa_2x1", [](MosaicFile& s, fixture::TiffWriter&) {
                        // Two entries filling a 2 x 1 repeat; the size itself is not 2 x 2, so the
                        // file is refused.
                        s.cfaDims = {2, 1};
                        s.cfaPattern = {0, 1};
                    }},
        // CFALayout: 1 is the only rectangular layout; 2 to 9 are staggered.
        RefusalCase{"cfa_layout_staggered_2", [](MosaicFile& s, fixture::TiffWriter& w) { s.rawTags[dng::tag::CFALayout] = w.shorts({2}); }},
        RefusalCase{"cfa_layout_staggered_9", [](MosaicFile& s, fixture::TiffWriter& w) { s.rawTags[dng::tag::CFALayout] = w.shorts({9}); }},
        RefusalCase{"cfa_layout_zero", [](MosaicFile& s, fixture::TiffWriter& w) { s.rawTags[dng::tag::CFALayout] = w.shorts({0}); }},
        RefusalCase{"four_colour_pattern", [](MosaicFile& s, fixture::TiffWriter& w) {
                        // Colour index 3 appears, and CFAPlaneColor lists four planes to make the
                        // pattern consistent. The file is refused for having four colours, not for
                        // a bad index.
                        s.cfaPattern = {0, 1, 3, 2};
                        s.ifd0Tags[dng::tag::CFAPlaneColor] = w.bytes({0, 1, 2, 3});
                    }},
        RefusalCase{"float_samples", [](MosaicFile& s, fixture::TiffWriter& w) {
                        // SampleFormat 3 is IEEE floating point in TIFF, while the stored pixels
                        // stay integers.
                        s.rawTags[dng::tag::SampleFormat] = w.shorts({3});
                    }},
        RefusalCase{"linear_raw", [](MosaicFile& s, fixture::TiffWriter& w) {
                        // The raw directory claims LinearRaw, that is, already demosaiced data.
                        s.rawTags[dng::tag::PhotometricInterpretation] = w.shorts({dng::kPhotometricLinearRaw});
                    }},
        RefusalCase{"lossy_jpeg", [](MosaicFile& s, fixture::TiffWriter& w) {
                        // The raw directory claims lossy JPEG compression, which this program does
                        // not merge.
                        s.rawTags[dng::tag::Compression] = w.shorts({dng::kCompressionLossyJPEG});
                    }},
        RefusalCase{"no_raw_directory", [](MosaicFile& s, fixture::TiffWriter& w) {
                        // With the raw SubIFD also marked as a preview, no directory is left
                        // marked as the main image.
                        s.rawTags[dng::tag::NewSubFileType] = w.longs({dng::kSubFilePreview});
                    }},
        RefusalCase{"black_above_white", [](MosaicFile& s, fixture::TiffWriter& w) {
                        // A black level of 70000 lies above the file's white level.
                        s.rawTags[dng::tag::BlackLevel] = w.longs({70000});
                    }},
        RefusalCase{"cfa_pattern_size_mismatch", [](MosaicFile& s, fixture::TiffWriter&) {
                        // Three entries for a 2 x 2 repeat, which needs four.
                        s.cfaPattern = {0, 1, 2};
                    }},
        RefusalCase{"newer_dng_needed", [](MosaicFile& s, fixture::TiffWriter& w) {
                        // DNGBackwardVersion claims the file needs a reader newer than this one
                        // accepts.
                        s.ifd0Tags[dng::tag::DNGBackwardVersion] = w.bytes({1, 7, 0, 0});
                    }}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// Damaged input: a clear error (bad-format code, or an exception with a code and a sentence),
// never a crash, a hang or a huge allocation.
struct DamageCase {
    // Used both as the test's name and, through PrintTo, as the printed parameter.
    const char* name;
    // Builds the damaged bytes lazily, when the test runs, rather than at instantiation.
    std::function<std::vector<uint8_t>()> make;
    // Must match whichever channel reports the failure: the returned code or the exception's code.
    int32_t code;
    // Part of the reason: the exception's message, or the "[ERROR]" line a refused file is logged with.
    const char* reason;
};

// Without this, gtest would dump the struct's bytes, including the std::function, when printing a
// failing parameter.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class Damaged : public ::testing::TestWithParam<DamageCase> {};

// A function-local static, so the buffer exists before the message handler first writes to it. The
// test clears it before each read.
std::string& loggedLines() {
    static std::string lines;
    return lines;
}

// Installed as the Qt message handler. It appends each message with a newline so that the refusal
// reason can be searched for.
void logLine(QtMsgType, const QMessageLogContext&, const QString& message) {
    loggedLines() += message.toStdString() + "\n";
}

TEST_P(Damaged, FailsCleanly) {
    std::vector<uint8_t> bytes = GetParam().make();
    testing::internal::CaptureStdout();
    loggedLines().clear();
    // The previous handler is restored after the read, so the capture does not outlast this test.
    const QtMessageHandler previous = qInstallMessageHandler(logLine);
    int32_t code = 0;
    std::string message;
    // A damaged file can fail in two ways: a returned code, or a thrown dng::Exception. Both are
    // folded into code and message.
    try {
        auto r = fixture::readDng(bytes);
        code = r->code;
    } catch (const dng::Exception& e) {
        code = e.code();
        message = e.what();
    }
    qInstallMessageHandler(previous);
    // The stdout output is discarded. Only the Qt log and the exception text carry the reason.
    testing::internal::GetCapturedStdout();
    // The check meant for the damage refuses the file, not one that happens to come later.
    EXPECT_EQ(code, GetParam().code) << message << loggedLines();
    // The reason is looked for in the exception message when there is one, otherwise in the logged
    // lines.
    const std::string why = message.empty() ? loggedLines() : message;
    EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
    if (!message.empty()) {
        // An exception's message must name the stream it came from, which readDng calls
        // fixture.dng.
        EXPECT_NE(message.find("fixture.dng"), std::string::npos) << message;
    }
}

// The unmodified default mosaic, which reads successfully.
std::vector<uint8_t> good() { return fixture::buildMosaic(MosaicFile()); }

// Applies one edit to a default description and builds the file from it.
std::vector<uint8_t> withRaw(std::function<void(MosaicFile&, fixture::TiffWriter&)> f) {
    MosaicFile s;
    fixture::TiffWriter w;
    f(s, w);
    return fixture::buildMosaic(s);
}

// Always drops at least the last byte, so even a large keep value gives a shorter file. For
// example, truncated(8) keeps just the 8-byte TIFF header.
std::vector<uint8_t> truncated(size_t keep) {
    std::vector<uint8_t> b = good();
    b.resize(std::min(keep, b.size() - 1));
    return b;
}

// Lossless JPEG with damaged markers, or cut short.
std::vector<uint8_t> ljpegDamaged(bool cut) {
    MosaicFile s;
    s.compression = dng::kCompressionJPEG;
    fixture::TiffWriter w;
    if (cut) s.rawTags[dng::tag::StripByteCounts] = w.longs({40});
    std::vector<uint8_t> b = fixture::buildMosaic(s);
    if (!cut) {
        // Finds the first FF D8 pair, the JPEG start-of-image marker. If none is found, soi stops
        // at the last index and the loop below changes nothing.
        size_t soi = 0;
        while (soi + 1 < b.size() && !(b[soi] == 0xff && b[soi + 1] == 0xd8)) ++soi;
        // XORs the 38 bytes after the marker (soi + 2 up to soi + 39) with a fixed value, damaging
        // the marker segments that follow it. The loop stops early at the end of the file.
        for (size_t i = soi + 2; i < soi + 40 && i < b.size(); ++i) b[i] ^= 0x5a;
    }
    return b;
}

// A single opcode in OpcodeList2 whose two point counts are each 2147483647 but which stores only
// one float gain. The reader must compare the claimed count with the bytes present before
// allocating anything.
std::vector<uint8_t> absurdOpcode() {
    return withRaw([](MosaicFile& s, fixture::TiffWriter& w) {
        fixture::OpcodeWriter op;
        op.area(0, 0, 12, 16);
        op.u32(0x7fffffff);  // gain map points
        op.u32(0x7fffffff);
        for (int i = 0; i < 4; ++i) op.f64(0.1);
        op.u32(1);
        op.f32(1.0f);
        op.end(9);
        s.rawTags[dng::tag::OpcodeList2] = w.bytes(op.bytes(), dng::kTypeUndefined);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Damaged,
    ::testing::Values(
        DamageCase{"empty_file", [] { return std::vector<uint8_t>(); }, dng::kErrorBadFormat, "too short to be a TIFF or DNG file"},
        DamageCase{"header_only", [] { return truncated(8); }, dng::kErrorBadFormat, "lies outside the file"},
        DamageCase{"truncated_in_pixels", [] { return truncated(100); }, dng::kErrorBadFormat, "lies outside the file"},
        DamageCase{"truncated_in_thumbnail", [] { return truncated(300); }, dng::kErrorBadFormat, "lies outside the file"},
        DamageCase{"truncated_in_directory", [] { return truncated(good().size() - 20); }, dng::kErrorBadFormat, "points past the end of the file"},
        DamageCase{"not_tiff", [] { return std::vector<uint8_t>{'P', '5', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0}; }, dng::kErrorBadFormat, "no byte-order mark"},
        DamageCase{"wrong_magic", [] { auto b = good(); b[2] = 43; return b; }, dng::kErrorBadFormat, "wrong magic number"},
        DamageCase{"ifd_offset_past_end", [] { auto b = good(); b[4] = b[5] = b[6] = 0xff; b[7] = 0x7f; return b; }, dng::kErrorBadFormat, "lies outside the file"},
        DamageCase{"tags_sharing_one_block", [] {
                       // Many tags whose values all point at the same 1000 bytes.
                       auto b = withRaw([](MosaicFile& s, fixture::TiffWriter& w) {
                           // Each of the 400 tags first gets its own 1000-byte value block. The
                           // rewrite below makes them all share the first block.
                           for (uint16_t t = 60000; t < 60400; ++t) s.ifd0Tags[t] = w.bytes(std::vector<uint8_t>(1000, 1), dng::kTypeUndefined);  // 400 kB claimed
                       });
                       // Point every value of those tags at the first one's offset.
                       uint32_t first = 0;
                       // The IFD0 offset sits at byte 4 of the header and starts with a 2-byte
                       // entry count. Each entry is 12 bytes: tag, type, count, then the value or
                       // its offset at +8.
                       const size_t ifd0 = dng::loadU32(&b[4], dng::kLittleEndian);
                       const size_t n = dng::loadU16(&b[ifd0], dng::kLittleEndian);
                       for (size_t i = 0; i < n; ++i) {
                           uint8_t* e = &b[ifd0 + 2 + i * 12];
                           // Only the added tags, numbered from 60000, are redirected; the frame's
                           // real tags keep their values.
                           if (dng::loadU16(e, dng::kLittleEndian) < 60000) continue;
                           // The first added tag's value offset becomes the shared block for all
                           // of them.
                           if (!first) first = dng::loadU32(e + 8, dng::kLittleEndian);
                           dng::storeUnsigned(e + 8, first, 4, dng::kLittleEndian);
                       }
                       // Keeps the shared block plus 64 bytes, so the file holds about 1 kB while
                       // its tags claim 400 kB.
                       b.resize(first + 1000 + 64);  // drop the other copies: the file is now small
                       return b;
                   }, dng::kErrorBadFormat, "claim more tag data than the file holds"},
        DamageCase{"width_as_ascii", [] { return withRaw([](MosaicFile& s, fixture::TiffWriter& w) { s.rawTags[dng::tag::ImageWidth] = w.ascii("wide"); }); }, dng::kErrorBadFormat, "Tag 256 of the directory 1 of fixture.dng has type 2"},
        DamageCase{"two_widths", [] { return withRaw([](MosaicFile& s, fixture::TiffWriter& w) { s.rawTags[dng::tag::ImageWidth] = w.longs({16, 16}); }); }, dng::kErrorBadFormat, "Tag 256 of the directory 1 of fixture.dng has 2 values"},
        DamageCase{"huge_dimensions", [] {
                       // With RowsPerStrip equal to the height, the whole claimed image is one
                       // strip. The pixel count alone must trigger kErrorOverflow.
                       return withRaw([](MosaicFile& s, fixture::TiffWriter& w) {
                           s.rawTags[dng::tag::ImageWidth] = w.longs({0xffffffffu});
                           s.rawTags[dng::tag::ImageLength] = w.longs({0xffffffffu});
                           s.rawTags[dng::tag::RowsPerStrip] = w.longs({0xffffffffu});
                       });
                   }, dng::kErrorOverflow, "claims 4294967295 x 4294967295 pixels, more than can be read"},
        DamageCase{"deflate_claiming_a_gigapixel", [] {
                       // 50000 x 50000 is 2.5 billion pixels. It must be refused from the sizes,
                       // before any inflation is attempted.
                       return withRaw([](MosaicFile& s, fixture::TiffWriter& w) {
                           s.compression = dng::kCompressionDeflate;
                           s.rawTags[dng::tag::ImageWidth] = w.longs({50000});
                           s.rawTags[dng::tag::ImageLength] = w.longs({50000});
                           s.rawTags[dng::tag::RowsPerStrip] = w.longs({50000});
                       });
                   }, dng::kErrorOverflow, "claims 50000 x 50000 pixels, more than can be read"},
        DamageCase{"more_pixels_than_data", [] {
                       // 60000 x 60000 is 3.6 billion pixels, uncompressed, refused with the same
                       // overflow code.
                       return withRaw([](MosaicFile& s, fixture::TiffWriter& w) {
                           s.rawTags[dng::tag::ImageWidth] = w.longs({60000});
                           s.rawTags[dng::tag::ImageLength] = w.longs({60000});
                           s.rawTags[dng::tag::RowsPerStrip] = w.longs({60000});
                       });
                   }, dng::kErrorOverflow, "claims 60000 x 60000 pixels, more than can be read"},
        // A few times more pixels than the data holds, for each kind of data: refused from the
        // sizes, before the image is allocated.
        DamageCase{"twice_the_rows_of_its_data", [] {
                       // The default 16 x 12 frame of 2-byte samples stores 384 bytes, while 16 x
                       // 24 needs 768. The size check refuses the file before the image is
                       // allocated.
                       return withRaw([](MosaicFile& s, fixture::TiffWriter& w) {
                           s.rawTags[dng::tag::ImageLength] = w.longs({24});
                           s.rawTags[dng::tag::RowsPerStrip] = w.longs({24});
                       });
                   }, dng::kErrorBadFormat, "claims 16 x 24 pixels but stores only 384 bytes of data"},
        DamageCase{"deflate_more_pixels_than_its_data_inflates_to", [] {
                       // Only the tags claim 1024 x 1024. The strip still holds the deflated
                       // default pixels, which inflate to far less.
                       return withRaw([](MosaicFile& s, fixture::TiffWriter& w) {
                           s.compression = dng::kCompressionDeflate;
                           s.rawTags[dng::tag::ImageWidth] = w.longs({1024});
                           s.rawTags[dng::tag::ImageLength] = w.longs({1024});
                           s.rawTags[dng::tag::RowsPerStrip] = w.longs({1024});
                       });
                   }, dng::kErrorBadFormat, "claims 1024 x 1024 pixels but stores only"},
        DamageCase{"ljpeg_more_pixels_than_its_data_decodes_to", [] {
                       // As above, for lossless JPEG: 256 x 256 is claimed over a stream encoding
                       // the default frame.
                       return withRaw([](MosaicFile& s, fixture::TiffWriter& w) {
                           s.compression = dng::kCompressionJPEG;
                           s.rawTags[dng::tag::ImageWidth] = w.longs({256});
                           s.rawTags[dng::tag::ImageLength] = w.longs({256});
                           s.rawTags[dng::tag::RowsPerStrip] = w.longs({256});
                       });
                   }, dng::kErrorBadFormat, "claims 256 x 256 pixels but stores only"},
        DamageCase{"strip_past_end", [] {
                       // A byte count of 0x7fffffff makes the strip run past the end of the small
                       // file.
                       return withRaw([](MosaicFile& s, fixture::TiffWriter& w) { s.rawTags[dng::tag::StripByteCounts] = w.longs({0x7fffffff}); });
                   }, dng::kErrorBadFormat, "lies past the end of the file"},
        DamageCase{"tile_count_mismatch", [] {
                       // A tile width of 4 on the 16-wide image gives 16 / 4 = 4 tiles across and
                       // 1 down (16-row tiles over 12 rows). That is 4 tiles, yet the file lists 1
                       // offset and 1 byte count.
                       return withRaw([](MosaicFile& s, fixture::TiffWriter& w) {
                           s.tileWidth = s.tileLength = 16;
                           s.rawTags[dng::tag::TileWidth] = w.longs({4});
                       });
                   }, dng::kErrorBadFormat, "lists 1 offsets and 1 byte counts for 4 tiles"},
        DamageCase{"tile_far_larger_than_image", [] {
                       // A 0x7fffffff tile width against a 16-pixel image must be refused from the
                       // sizes alone.
                       return withRaw([](MosaicFile& s, fixture::TiffWriter& w) {
                           s.tileWidth = s.tileLength = 16;
                           s.rawTags[dng::tag::TileWidth] = w.longs({0x7fffffff});
                       });
                   }, dng::kErrorBadFormat, "far larger than the image"},
        DamageCase{"deflate_tile_too_small_for_its_pixels", [] {
                       // Two 256 x 256 tiles of 2-byte samples need 256 * 256 * 2 = 131072 bytes
                       // each. The override gives the first tile only 20 compressed bytes.
                       return withRaw([](MosaicFile& s, fixture::TiffWriter& w) {
                           s.compression = dng::kCompressionDeflate;
                           s.width = 512;
                           s.height = 256;
                           s.tileWidth = s.tileLength = 256;
                           s.pixels.assign(size_t(512) * 256, 0);
                           // The first tile's 128 KiB of pixels from 20 bytes; the file as a whole
                           // claims enough data.
                           s.rawTags[dng::tag::TileByteCounts] = w.longs({20, 65536});
                       });
                   }, dng::kErrorBadFormat, "holds 20 bytes of deflate data, too few for 131072 bytes of pixels"},
        // Predictors for floating-point samples on integer data, and one that does not exist.
        DamageCase{"predictor_floating_point", [] { return withRaw([](MosaicFile& s, fixture::TiffWriter& w) { s.rawTags[dng::tag::Predictor] = w.shorts({dng::kPredictorFloatingPoint}); }); }, dng::kErrorBadFormat, "uses predictor 3, which is not supported"},
        DamageCase{"predictor_floating_point_x2", [] { return withRaw([](MosaicFile& s, fixture::TiffWriter& w) { s.rawTags[dng::tag::Predictor] = w.shorts({dng::kPredictorFloatingPointX2}); }); }, dng::kErrorBadFormat, "uses predictor 34894, which is not supported"},
        DamageCase{"predictor_unknown", [] { return withRaw([](MosaicFile& s, fixture::TiffWriter& w) { s.rawTags[dng::tag::Predictor] = w.shorts({7}); }); }, dng::kErrorBadFormat, "uses predictor 7, which is not supported"},
        DamageCase{"bits_per_sample_zero", [] { return withRaw([](MosaicFile& s, fixture::TiffWriter& w) { s.rawTags[dng::tag::BitsPerSample] = w.shorts({0}); }); }, dng::kErrorBadFormat, "0 bits per sample"},
        DamageCase{"cfa_dims_huge", [] { return withRaw([](MosaicFile& s, fixture::TiffWriter& w) { s.rawTags[dng::tag::CFARepeatPatternDim] = w.shorts({60000, 60000}); }); }, dng::kErrorBadFormat, "unusable pattern size 60000 x 60000"},
        DamageCase{"active_area_outside", [] { return withRaw([](MosaicFile& s, fixture::TiffWriter& w) { s.rawTags[dng::tag::ActiveArea] = w.longs({0, 0, 100, 100}); }); }, dng::kErrorBadFormat, "lies outside the 16 x 12 image"},
        DamageCase{"black_level_count", [] { return withRaw([](MosaicFile& s, fixture::TiffWriter& w) { s.rawTags[dng::tag::BlackLevel] = w.longs({1, 2, 3}); }); }, dng::kErrorBadFormat, "BlackLevel has 3 values where 1 are expected"},
        DamageCase{"deflate_garbage", [] {
                       // Only the Compression tag changes, so the uncompressed ramp bytes are fed
                       // to the deflate decoder as they are.
                       return withRaw([](MosaicFile& s, fixture::TiffWriter& w) { s.rawTags[dng::tag::Compression] = w.shorts({dng::kCompressionDeflate}); });
                   }, dng::kErrorBadFormat, "deflate data of strip 0 of the raw image of fixture.dng is damaged or too short"},
        DamageCase{"ljpeg_garbage", [] {
                       // Only the Compression tag changes, so the raw ramp bytes are read as a
                       // JPEG stream.
                       return withRaw([](MosaicFile& s, fixture::TiffWriter& w) { s.rawTags[dng::tag::Compression] = w.shorts({dng::kCompressionJPEG}); });
                   }, dng::kErrorBadFormat, "not a JPEG stream"},
        DamageCase{"ljpeg_corrupted", [] { return ljpegDamaged(false); }, dng::kErrorBadFormat, "scan before frame header"},
        DamageCase{"ljpeg_truncated", [] { return ljpegDamaged(true); }, dng::kErrorBadFormat, "truncated marker segment"},
        DamageCase{"opcode_absurd_sizes", absurdOpcode, dng::kErrorBadFormat, "gives 2147483647 x 2147483647 x 1 gains but holds 1"},
        DamageCase{"opcode_count_absurd", [] {
                       // Opcode lists are big-endian. The first four bytes therefore give
                       // 2147483647 as the count, while the whole list is 8 bytes.
                       return withRaw([](MosaicFile& s, fixture::TiffWriter& w) {
                           s.rawTags[dng::tag::OpcodeList1] = w.bytes({0x7f, 0xff, 0xff, 0xff, 0, 0, 0, 0}, dng::kTypeUndefined);
                       });
                   }, dng::kErrorBadFormat, "claims 2147483647 opcodes in 8 bytes"},
        DamageCase{"opcode_required_unknown", [] {
                       // A required opcode this reader does not implement gives
                       // kErrorNotYetImplemented rather than bad format.
                       return withRaw([](MosaicFile& s, fixture::TiffWriter& w) {
                           fixture::OpcodeWriter op;
                           op.u32(1);
                           op.end(1);  // WarpRectilinear, not optional
                           s.rawTags[dng::tag::OpcodeList2] = w.bytes(op.bytes(), dng::kTypeUndefined);
                       });
                   }, dng::kErrorNotYetImplemented, "requires the opcode WarpRectilinear"}),
    [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

// Every prefix of a small file fails cleanly or reads (a crude fuzz over truncation).
TEST(DamagedSweep, EveryTruncationFailsCleanly) {
    MosaicFile s;
    // 8 x 8 tiles, so that truncation also reaches the tile-offset path and not only strips.
    s.tileWidth = s.tileLength = 8;
    std::vector<uint8_t> b = fixture::buildMosaic(s);
    testing::internal::CaptureStdout();
    // Steps through prefix lengths 0, 7, 14 and so on. The empty file is included, while the full
    // file never is.
    for (size_t n = 0; n < b.size(); n += 7) {
        std::vector<uint8_t> part(b.begin(), b.begin() + ptrdiff_t(n));
        try {
            // Whether the failure comes back as a code or as an exception, only kErrorBadFormat is
            // accepted.
            auto r = fixture::readDng(part);
            EXPECT_EQ(r->code, dng::kErrorBadFormat) << n;
        } catch (const dng::Exception& e) {
            EXPECT_EQ(e.code(), dng::kErrorBadFormat) << n << ": " << e.what();
        }
    }
    testing::internal::GetCapturedStdout();
}

struct OutputSizeCase {
    uint32_t cropW, cropH;
    // Given as top, left, bottom, right fractions, each a numerator and denominator pair.
    std::vector<std::pair<uint32_t, uint32_t>> userCrop;  // empty: none
    uint32_t orientation;                                 // 0: no tag
    int32_t width, height;
};

class OutputSize : public ::testing::TestWithParam<OutputSizeCase> {};

TEST_P(OutputSize, FromMainDirectory) {
    const OutputSizeCase& c = GetParam();
    MosaicFile s;
    fixture::TiffWriter w;
    s.rawTags[dng::tag::DefaultCropSize] = w.longs({c.cropW, c.cropH});
    // For example, a 1001 x 801 crop with the user crop running from 0 to 1/2 each way gives 500.5
    // x 400.5, expected as 500 x 400, so the halves do not round up.
    if (!c.userCrop.empty()) s.rawTags[dng::tag::DefaultUserCrop] = w.rationals(c.userCrop);
    if (c.orientation) s.ifd0Tags[dng::tag::Orientation] = w.shorts({c.orientation});
    // The stream's name is what error messages cite as fixture.dng.
    dng::MemoryStream stream(fixture::buildMosaic(s), "fixture.dng");
    dng::Host host;
    dng::Info info;
    info.Parse(host, stream);
    info.PostParse(host);
    ASSERT_TRUE(info.IsValidDNG()) << info.invalidReason();
    // Starting at -1 shows whether dngOutputSize wrote both values.
    int32_t width = -1, height = -1;
    dng::dngOutputSize(info.mainIfd(), width, height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
}

// Orientations 6 and 8 swap width and height, while 1 and 3 do not. In the last case, bottom 1/0
// counts as 0, so the height span is 0 - 0 and the height is 0, while the width stays 6000.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputSize,
    ::testing::Values(OutputSizeCase{6000, 4000, {}, 0, 6000, 4000},
                      OutputSizeCase{1001, 801, {{0, 1}, {0, 1}, {1, 2}, {1, 2}}, 0, 500, 400},
                      OutputSizeCase{6000, 4000, {}, 1, 6000, 4000},
                      OutputSizeCase{6000, 4000, {}, 3, 6000, 4000},
                      OutputSizeCase{6000, 4000, {}, 6, 4000, 6000},
                      OutputSizeCase{6000, 4000, {}, 8, 4000, 6000},
                      // A zero denominator counts as 0.
                      OutputSizeCase{6000, 4000, {{0, 1}, {0, 0}, {1, 1}, {1, 1}}, 0, 6000, 4000},
                      OutputSizeCase{6000, 4000, {{0, 1}, {0, 1}, {1, 0}, {1, 1}}, 0, 6000, 0}));

TEST(OutputSize, NothingWrittenWithoutDirectory) {
    int32_t w = 7, h = 9;
    // A null directory leaves both outputs as they were.
    dng::dngOutputSize(nullptr, w, h);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 9);
}

TEST(HostSettings, AppliedBeforeEveryRead) {
    dng::Host host;
    dng::DngOptions o;
    dng::applyHostSettings(host, o);
    // These are the values set from default options.
    EXPECT_EQ(host.SaveDNGVersion(), 0x01040000u);
    EXPECT_FALSE(host.SaveLinearDNG(dng::Negative()));
    EXPECT_FALSE(host.KeepOriginalFile());
    EXPECT_EQ(host.PreferredSize(), 0u);
    EXPECT_EQ(host.MinimumSize(), 0u);
    EXPECT_EQ(host.MaximumSize(), 0u);

    // Size validation: unset bounds follow the preferred size, inconsistent ones are widened.
    struct { uint32_t pref, min, max, wantMin, wantMax; } cases[] = {
        {1024, 0, 0, 1024, 1024}, {1024, 2000, 500, 1024, 1024}, {1024, 256, 4096, 256, 4096}, {0, 800, 400, 800, 800}, {0, 0, 0, 0, 0}};
    // A bound of 0 takes the preferred size, and a maximum below the minimum is raised to it. For
    // example, {1024, 2000, 500} gives 1024 for both bounds, and {0, 800, 400} gives 800 for both.
    for (auto c : cases) {
        o.preferred_size = c.pref;
        o.minimum_size = c.min;
        o.maximum_size = c.max;
        // The same host is reused, so each call must set both bounds afresh instead of keeping the
        // previous case's.
        dng::applyHostSettings(host, o);
        EXPECT_EQ(host.MinimumSize(), c.wantMin) << c.pref << " " << c.min << " " << c.max;
        EXPECT_EQ(host.MaximumSize(), c.wantMax) << c.pref << " " << c.min << " " << c.max;
    }
}

TEST(Exif, DamagedDirectoryLosesOnlyTheExifData) {
    MosaicFile s;
    fixture::TiffWriter w;
    // The EXIF directory pointer lies far past the end of the small file. The frame must still
    // read, with no EXIF data.
    s.ifd0Tags[dng::tag::ExifIFD] = w.longs({0x7ffffff0});
    testing::internal::CaptureStdout();
    auto r = fixture::readDng(fixture::buildMosaic(s));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(r->code, 0);
    EXPECT_FALSE(r->info.hasExif);
    EXPECT_TRUE(r->negative->exifEntries().empty());
    EXPECT_EQ(r->negative->exif().ISOSpeed(), 0u);
}

// Directories that point back at themselves or at an earlier directory: every directory is read
// once and the loop ends there, so the frame reads as if the pointer were 0.
struct LoopCase {
    const char* name;
    bool rawHasSubIfds;  // the raw directory gets a SubIFDs entry for the loop to point
    // Rewrites offsets in the built bytes to close the loop.
    std::function<void(std::vector<uint8_t>&)> loop;
    size_t directories;  // distinct directories in the file
};

class DirectoryLoop : public ::testing::TestWithParam<LoopCase> {};

// The fixture files are little-endian.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return dng::loadU32(&b[at], dng::kLittleEndian); }
// Stores 4 little-endian bytes in place, without changing the buffer's size.
void setLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) { dng::storeUnsigned(&b[at], v, 4, dng::kLittleEndian); }
// A directory begins with its 2-byte entry count.
size_t entryCount(const std::vector<uint8_t>& b, uint32_t ifd) { return dng::loadU16(&b[ifd], dng::kLittleEndian); }
// Where the entry of `tag` in the directory at `ifd` keeps its (inline) value; 0 when absent.
size_t valueOf(const std::vector<uint8_t>& b, uint32_t ifd, uint16_t tag) {
    // Scans the 12-byte entries for the tag and returns the position of its 4-byte value field.
    // That field is the value itself only when the value fits in 4 bytes, as a single SubIFDs
    // offset does. 0 cannot be a value position, because the header occupies it.
    for (size_t i = 0, n = entryCount(b, ifd); i < n; ++i) {
        const size_t e = ifd + 2 + i * 12;
        if (dng::loadU16(&b[e], dng::kLittleEndian) == tag) return e + 8;
    }
    return 0;
}
// Where the directory at `ifd` keeps the offset of the next one.
size_t nextOf(const std::vector<uint8_t>& b, uint32_t ifd) { return ifd + 2 + entryCount(b, ifd) * 12; }

TEST_P(DirectoryLoop, EveryDirectoryReadOnce) {
    MosaicFile s;
    fixture::TiffWriter w;
    // A single placeholder offset of 0, so that the raw directory has an inline SubIFDs value the
    // loop can overwrite.
    if (GetParam().rawHasSubIfds) s.rawTags[dng::tag::SubIFDs] = w.longs({0});
    std::vector<uint8_t> b = fixture::buildMosaic(s);
    GetParam().loop(b);
    testing::internal::CaptureStdout();
    auto r = fixture::readDng(b);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(r->code, 0);
    EXPECT_EQ(r->info.ifds.size(), GetParam().directories);
    // The pixels must still be the ramp, so cutting the loop did not disturb the read of the raw
    // data.
    EXPECT_EQ(fixture::pixelsOf(*r->negative->Stage1Image()), fixture::ramp(s.width, s.height, s.bits));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryLoop,
    ::testing::Values(
        LoopCase{"ifd0_next_is_itself", false, [](std::vector<uint8_t>& b) { setLe32(b, nextOf(b, le32(b, 4)), le32(b, 4)); }, 2},
        LoopCase{"second_ifd_next_is_ifd0", false,
                 [](std::vector<uint8_t>& b) {
                     // A one-entry directory (a preview's NewSubFileType) at the end, chained after IFD0
                     // and pointing back to it.
                     const uint32_t ifd0 = le32(b, 4), at = uint32_t(b.size());
                     // Appends an 18-byte directory: a count of 1, one 12-byte NewSubFileType
                     // entry, then a next pointer back to IFD0. IFD0 then links to it, giving 3
                     // distinct directories.
                     dng::appendU16(b, 1, dng::kLittleEndian);
                     dng::appendU16(b, dng::tag::NewSubFileType, dng::kLittleEndian);
                     dng::appendU16(b, dng::kTypeLong, dng::kLittleEndian);
                     dng::appendU32(b, 1, dng::kLittleEndian);
                     dng::appendU32(b, dng::kSubFilePreview, dng::kLittleEndian);
                     dng::appendU32(b, ifd0, dng::kLittleEndian);
                     setLe32(b, nextOf(b, ifd0), at);
                 },
                 3},
        LoopCase{"subifd_lists_itself", true,
                 [](std::vector<uint8_t>& b) {
                     // The raw directory's offset is IFD0's single inline SubIFDs value. The raw
                     // directory's own placeholder entry is then pointed back at itself.
                     const uint32_t raw = le32(b, valueOf(b, le32(b, 4), dng::tag::SubIFDs));
                     setLe32(b, valueOf(b, raw, dng::tag::SubIFDs), raw);
                 },
                 2},
        LoopCase{"subifd_lists_ifd0", true,
                 [](std::vector<uint8_t>& b) {
                     // The raw directory's SubIFDs entry is pointed at IFD0, which has already
                     // been read.
                     const uint32_t raw = le32(b, valueOf(b, le32(b, 4), dng::tag::SubIFDs));
                     setLe32(b, valueOf(b, raw, dng::tag::SubIFDs), le32(b, 4));
                 },
                 2},
        LoopCase{"raw_next_is_ifd0", false,
                 [](std::vector<uint8_t>& b) {
                     // Here the raw directory's next-directory pointer, not a SubIFDs entry, leads
                     // back to IFD0.
                     const uint32_t raw = le32(b, valueOf(b, le32(b, 4), dng::tag::SubIFDs));
                     setLe32(b, nextOf(b, raw), le32(b, 4));
                 },
                 2}),
    [](const ::testing::TestParamInfo<LoopCase>& i) { return std::string(i.param.name); });

// An ordinary RGB TIFF written by libtiff: a TIFF, but no DNG.
TEST(PlainTiff, WrittenByLibtiffIsRefusedWithoutANegative) {
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("plain.tif").toLocal8Bit();
    // An 8 x 4 image of 8-bit RGB in one strip, with no DNG tags.
    TIFF* t = TIFFOpen(path.constData(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    // One row is 8 pixels times 3 samples, 24 bytes, all of the same value.
    std::vector<uint8_t> row(24, 90);
    for (uint32_t y = 0; y < 4; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    TIFFClose(t);

    const std::wstring wpath = QString::fromLocal8Bit(path).toStdWString();
    dng::Host host;
    dng::Info info;
    testing::internal::CaptureStdout();
    // parseDngInfo prints its own error line for the refusal, before the read step prints
    // anything.
    EXPECT_EQ(dng::parseDngInfo(wpath, host, info, dng::DngOptions()), dng::kErrorBadFormat);
    std::unique_ptr<dng::Negative> neg;
    EXPECT_EQ(dng::readNegativeFromFile(wpath, host, info, neg, dng::DngOptions()), dng::kErrorBadFormat);
    std::string out = testing::internal::GetCapturedStdout();
    // Parse's error line comes first, then the read's heading and its own error line, with nothing
    // else on stdout.
    EXPECT_EQ(out, "[ERROR] dng_error_bad_format\nRead into the negative\n[ERROR] dng_error_bad_format\n");
    EXPECT_EQ(neg, nullptr);
}

TEST(Geometry, RectangleOverflowIsReported) {
    // The second and fourth coordinates span from INT32_MIN to INT32_MAX, a difference of
    // 4294967295, too large for a signed 32-bit value. width() must throw kErrorUnknown with a
    // fixed message rather than wrap around.
    dng::Rect r(0, INT32_MIN, 10, INT32_MAX);
    try {
        (void)r.width();
        FAIL() << "no exception";
    } catch (const dng::Exception& e) {
        EXPECT_EQ(e.code(), dng::kErrorUnknown);
        EXPECT_STREQ(e.what(), "Overflow computing rectangle width");
    }
    // A span whose end lies before its start gives a height of 0, not a wrapped-around large
    // value.
    EXPECT_EQ(dng::Rect(5, 5, 2, 2).height(), 0u);  // negative spans count as 0
}

TEST(Open, MissingFileOrFolderThrowsWithItsName) {
    QTemporaryDir dir;
    // Both a path that does not exist and a directory must throw, and the message must include the
    // path as given.
    for (const std::string &path : {std::string("/nonexistent/frame.dng"), dir.path().toStdString()}) {
        dng::Host host;
        dng::Info info;
        try {
            dng::parseDngInfo(fixture::wide(path), host, info, dng::DngOptions());
            FAIL() << "no exception for " << path;
        } catch (const dng::Exception& e) {
            EXPECT_NE(std::string(e.what()).find("Cannot open file " + path), std::string::npos) << e.what();
        }
    }
}

TEST(TransparencyMask, ReadWhenPresentAndSkippedOtherwise) {
    fixture::TiffWriter w;
    MosaicFile s;
    auto plain = fixture::buildMosaic(s);
    // stderr is captured because the reader writes its read-time lines there.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto r = fixture::readDng(plain);
    std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(r->code, 0);
    // Without a mask directory, maskIndex stays -1 and the negative has no mask.
    EXPECT_EQ(r->info.maskIndex, -1);
    EXPECT_EQ(r->negative->TransparencyMask(), nullptr);
    // stderr must hold exactly one line, with the time to three decimals, and no mask timing line.
    EXPECT_TRUE(QRegularExpression("^Raw image read time: \\d+\\.\\d{3} sec\n$").match(QString::fromStdString(err)).hasMatch()) << err;
    EXPECT_EQ(err.find("Transparency mask read time"), std::string::npos);

    // The same file with an 8-bit mask directory beside the raw one.
    fixture::Directory mask;
    // An 8-bit mask of the raw image's 16 x 12 size, in one strip.
    mask.tags[dng::tag::NewSubFileType] = w.longs({dng::kSubFileTransparencyMask});
    mask.tags[dng::tag::ImageWidth] = w.longs({16});
    mask.tags[dng::tag::ImageLength] = w.longs({12});
    mask.tags[dng::tag::BitsPerSample] = w.shorts({8});
    mask.tags[dng::tag::Compression] = w.shorts({dng::kCompressionNone});
    mask.tags[dng::tag::PhotometricInterpretation] = w.shorts({dng::kPhotometricMask});
    mask.tags[dng::tag::SamplesPerPixel] = w.shorts({1});
    mask.tags[dng::tag::RowsPerStrip] = w.longs({12});
    std::vector<uint8_t> mpx(16 * 12);
    // Each mask byte is its own index. The 192 values stay below 256, so none wraps.
    for (size_t i = 0; i < mpx.size(); ++i) mpx[i] = uint8_t(i);
    mask.blobs.push_back(mpx);
    // Rebuild the mosaic with the mask as a second SubIFD.
    fixture::Directory raw;
    // The raw directory is written out by hand, because the mask has to be placed as a second
    // SubIFD next to it.
    std::vector<uint16_t> px = fixture::ramp(16, 12, 16);
    raw.tags[dng::tag::NewSubFileType] = w.longs({dng::kSubFileMain});
    raw.tags[dng::tag::ImageWidth] = w.longs({16});
    raw.tags[dng::tag::ImageLength] = w.longs({12});
    raw.tags[dng::tag::BitsPerSample] = w.shorts({16});
    raw.tags[dng::tag::Compression] = w.shorts({dng::kCompressionNone});
    raw.tags[dng::tag::PhotometricInterpretation] = w.shorts({dng::kPhotometricCFA});
    raw.tags[dng::tag::SamplesPerPixel] = w.shorts({1});
    raw.tags[dng::tag::RowsPerStrip] = w.longs({12});
    raw.tags[dng::tag::CFARepeatPatternDim] = w.shorts({2, 2});
    raw.tags[dng::tag::CFAPattern] = w.bytes({0, 1, 1, 2});
    raw.blobs.push_back(fixture::packRows(px.data(), 16, 12, 16, false));
    fixture::Directory ifd0;
    ifd0.tags[dng::tag::DNGVersion] = w.bytes({1, 4, 0, 0});
    // IFD0 is marked as a preview, so the raw SubIFD is the main image.
    ifd0.tags[dng::tag::NewSubFileType] = w.longs({dng::kSubFilePreview});
    ifd0.tags[dng::tag::ColorMatrix1] = w.doubles({1, 0, 0, 0, 1, 0, 0, 0, 1});  // a colour image needs one
    // The directories are numbered IFD0 = 0, raw = 1, mask = 2, which gives the maskIndex of 2
    // checked below.
    ifd0.subIfds = {raw, mask};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto rm = fixture::readDng(w.build(ifd0));
    err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rm->code, 0);
    EXPECT_EQ(rm->info.maskIndex, 2);
    ASSERT_NE(rm->negative->TransparencyMask(), nullptr);
    // Row 11, column 15 is the last pixel, at index 11 * 16 + 15 = 191. Its value is read back
    // widened to 16 bits.
    EXPECT_EQ(rm->negative->TransparencyMask()->at(11, 15), uint16_t(mpx[11 * 16 + 15]));
    EXPECT_NE(err.find("Transparency mask read time: "), std::string::npos);
}

TEST(Xmp, ReadingInitialisesTheToolkitAgainAfterATermination) {
    MosaicFile s;
    fixture::TiffWriter w;
    const std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Make=\"Quorvel\"/>"
        "</rdf:RDF></x:xmpmeta>";
    s.ifd0Tags[dng::tag::XMP] = w.bytes(std::vector<uint8_t>(packet.begin(), packet.end()));
    {
        QWriteLocker probe(&dng::xmpLock());
        dng::XmpSdk::InitializeSDK();
        dng::XmpSdk::TerminateSDK();
    }
    EXPECT_FALSE(dng::XmpSdk::IsInitialized());
    testing::internal::CaptureStdout();
    // The read runs under the read lock, as readers do, and must initialise the toolkit again by
    // itself.
    QReadLocker reader(&dng::xmpLock());
    auto r = fixture::readDng(fixture::buildMosaic(s));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(r->code, 0);
    EXPECT_TRUE(dng::XmpSdk::IsInitialized());
    EXPECT_EQ(std::string(r->negative->xmpPacket().begin(), r->negative->xmpPacket().end()), packet);
    // The property is read back by its namespace and name from the kept packet.
    EXPECT_EQ(dng::xmpProperty(r->negative->xmpPacket(), "http://ns.adobe.com/tiff/1.0/", "Make"), "Quorvel");
}

// The probe of an added file: the output size, the lock given back and the toolkit left
// terminated; a file that is not a DNG gives 100006 and no size.
TEST(Xmp, TheResolutionProbeTerminatesTheToolkitAndGivesTheLockBack) {
    QTemporaryDir dir;
    const QString good = dir.filePath("frame.dng"), bad = dir.filePath("note.dng");
    MosaicFile s;
    // 20 x 14 differs from the default 16 x 12, so the probed size is known to come from this
    // file.
    s.width = 20;
    s.height = 14;
    const std::vector<uint8_t> bytes = fixture::buildMosaic(s);
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    f.close();
    QFile g(bad);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write("not a dng");
    g.close();

    // The toolkit is initialised first, so the check below shows that the probe terminated it.
    dng::XmpSdk::InitializeSDK();
    testing::internal::CaptureStdout();
    int32_t w = -1, h = -1;
    EXPECT_EQ(dng::probeDngResolution(good.toStdWString(), w, h), 0);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 14);
    EXPECT_FALSE(dng::XmpSdk::IsInitialized());
    // tryLockForWrite succeeds only when nobody holds the lock, which shows that the probe
    // released it.
    ASSERT_TRUE(dng::xmpLock().tryLockForWrite());
    dng::xmpLock().unlock();

    w = h = -1;
    // The file that is not a DNG must leave both outputs at -1.
    EXPECT_EQ(dng::probeDngResolution(bad.toStdWString(), w, h), dng::kErrorBadFormat);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    testing::internal::GetCapturedStdout();
}

// Readers hold the lock for reading while a probe initialises and terminates the toolkit under
// the write lock: every read still finds its XMP, and nothing races.
TEST(Xmp, ConcurrentReadersAndProbes) {
    MosaicFile s;
    fixture::TiffWriter w;
    const std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Model=\"Burst\"/>"
        "</rdf:RDF></x:xmpmeta>";
    s.ifd0Tags[dng::tag::XMP] = w.bytes(std::vector<uint8_t>(packet.begin(), packet.end()));
    const std::vector<uint8_t> bytes = fixture::buildMosaic(s);
    // Atomic, because the four reader threads increment it concurrently.
    std::atomic<int> good{0};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::thread> readers;
    // Four threads doing 25 reads each make the 100 successes checked at the end.
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                // Each read holds the read lock, so a probe's initialise-and-terminate cycle
                // cannot run in the middle of it.
                QReadLocker lock(&dng::xmpLock());
                auto r = fixture::readDng(bytes);
                if (r->code == 0 && dng::xmpProperty(r->negative->xmpPacket(), "http://ns.adobe.com/tiff/1.0/", "Model") == "Burst")
                    ++good;
            }
        });
    // The main thread runs 25 probe cycles under the write lock at the same time as the readers.
    for (int i = 0; i < 25; ++i) {
        QWriteLocker probe(&dng::xmpLock());
        dng::XmpSdk::InitializeSDK();
        dng::XmpSdk::TerminateSDK();
    }
    // All readers are joined before the count is read.
    for (auto& t : readers) t.join();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(good.load(), 100);
}

}  // namespace
