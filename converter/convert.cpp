#include "converter/convert.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <numeric>
#include <optional>
#include <string>

#include <ext/stdio_filebuf.h>
#include <sys/stat.h>

#include "converter/deadline.h"
#include "dng/exception.h"
#include "dng/finish.h"
#include "dng/host.h"
#include "dng/info.h"
#include "dng/mat3.h"
#include "dng/negative.h"
#include "dng/reader.h"
#include "dng/stage3.h"
#include "dng/stream.h"
#include "dng/write_mosaic.h"
#include "dng/write_tiff.h"

namespace converter {

using dng::tiffwrite::Directory;

std::string outputPathFor(const std::string& folder, const std::string& input) {
    // Paths stay the bytes they came as: a name that is not valid UTF-8 (a Latin-1 "café")
    // must reach the file system unchanged, so no text conversion happens on the way.
    const size_t slash = input.rfind('/');
    const std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    // A hidden file (".IMG_1.NEF") has nothing before its first "." and becomes ".dng", a hidden
    // file too: the engine expects exactly that name for it.
    const std::string base = name.substr(0, name.find('.'));
    return (folder.empty() ? std::string(".") : folder) + "/" + base + ".dng";
}

namespace {

// The colour (0 red, 1 green, 2 blue) LibRaw reports at a visible pixel, -1 for any other.
int colorAt(LibRaw& raw, int row, int col) {
    const int index = raw.COLOR(row, col);
    if (index < 0 || index > 3) return -1;
    switch (raw.imgdata.idata.cdesc[index]) {
        case 'R': return 0;
        case 'G': return 1;
        case 'B': return 2;
        default: return -1;
    }
}

// A text field of LibRaw as written: up to its NUL (or the field's end), without the blanks that
// pad fixed-size fields ("" for a field of blanks only, as the Nikon D1 leaves its description).
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    std::string s(field, strnlen(field, N));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string existsMessage(const std::string& output) {
    return "Will not replace " + output + ": a file of that name exists";
}

std::vector<double> matrixRows(const float m[4][3], int rows) {
    std::vector<double> v;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 3; ++c) v.push_back(double(m[r][c]));
    return v;
}

// LibRaw's file stream, watched while the mosaic is decoded. A decoder that runs out of file
// rarely says so: the missing part simply becomes rows of garbage. So the stream notes it: a
// block that comes back short, or more than a few dozen single bytes asked for past the end. A
// bit reader fills ahead, so at the very end of valid data that ends the file it asks for a
// byte beyond it once or twice per remaining pixel; a file cut short asks for every byte lost.
//
// It reads the descriptor that was opened and checked to be a regular file (openRegularFile), not
// the path again: a name swapped for a named pipe between the check and a second open would
// block the converter for ever.
class WatchedStream : public LibRaw_file_datastream {
public:
    // Takes `fd` over (it is closed with the stream); `name` is the input's path, for LibRaw.
    WatchedStream(int fd, const std::string& name, uint64_t size) : LibRaw_file_datastream("") {
        f.reset(new __gnu_cxx::stdio_filebuf<char>(fd, std::ios_base::in | std::ios_base::binary));
        filename = name;
        _fsize = INT64(size);
    }
    void watch(bool on) { watching_ = on; }
    bool ranShort() const { return shortBlock_ || bytesPastEnd_ > kBitReaderSlack; }

    int read(void* data, size_t size, size_t count) override {
        const int got = LibRaw_file_datastream::read(data, size, count);
        if (watching_ && size > 0 && (got < 0 || size_t(got) < count)) shortBlock_ = true;
        return got;
    }
    int get_char() override {
        const int c = LibRaw_file_datastream::get_char();
        if (watching_ && c == EOF) ++bytesPastEnd_;
        return c;
    }

private:
    static constexpr long kBitReaderSlack = 64;
    bool watching_ = false, shortBlock_ = false;
    long bytesPastEnd_ = 0;
};

// LibRaw reports damaged data through this callback and otherwise carries on decoding, which
// for a forged header can mean billions of pixels of nothing. Stopping at the first report
// turns it into an error result (LibRaw catches its own exception type and cleans up).
void stopAtDataError(void* seen, const char*, int) {
    *static_cast<bool*>(seen) = true;
    throw LIBRAW_EXCEPTION_IO_CORRUPT;
}

// About 260 megapixels of 16 bits: well above the largest camera mosaics (about 150 megapixels,
// 300 MB to LibRaw). The whole conversion needs some 18 bytes a pixel, so this also keeps a
// forged size that decodes from taking more than about 5 GB.
constexpr unsigned kMaxRawMemoryMb = 512;
// LibRaw's work on one file; well inside the 30 s the engine gives a whole conversion.
constexpr std::chrono::seconds kDecodeLimit{15};
constexpr std::chrono::seconds kStopGrace{3};

// LibRaw and the stream it reads through, which must outlive it.
struct Decoder {
    std::unique_ptr<WatchedStream> stream;
    std::unique_ptr<LibRaw> raw = std::make_unique<LibRaw>();
};

// LibRaw gives the capture time as seconds since 1970, found in one of two ways, and neither
// kind of record says which time zone the camera's clock was set to:
// - date texts (TIFF's and EXIF's dates, so NEF, CR2, CR3, ARW, DNG and every other TIFF-based
//   format, and the dates of AVI, Kyocera and Rollei headers) go through mktime, that is through
//   the time zone of the process that reads them;
// - seconds counts (Canon's CRW, and the CINE and X3F headers) are taken as recorded; a CRW
//   camera counts its own wall clock as if it were UTC.
// While LibRaw reads, the zone is therefore UTC, where mktime neither shifts a date nor moves
// one that falls in an hour a local clock skips: both kinds then hold the camera's wall clock
// read as UTC, which gmtime gives back unchanged on any machine. The process's zone comes back
// afterwards, for the dates of the write itself. The environment changes only while the
// converter's one thread is the only one that could read it (a Deadline's thread reads none).
class UtcWhileReading {
public:
    UtcWhileReading() {
        if (const char* zone = std::getenv("TZ")) saved_ = zone;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    ~UtcWhileReading() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    UtcWhileReading(const UtcWhileReading&) = delete;
    UtcWhileReading& operator=(const UtcWhileReading&) = delete;

private:
    std::optional<std::string> saved_;
};

// Opens and decodes `input` with LibRaw's limits, its data errors and any short read counting
// as failures.
void openAndUnpack(Decoder& decoder, const std::string& input, const Hooks& hooks) {
    const std::string cannot = "Cannot read " + input + ": ";
    // Only a regular file holds raw data; opening a named pipe would wait for a writer for ever.
    std::string why;
    uint64_t size = 0;
    const int fd = dng::openRegularFile(input, why, &size);
    if (fd < 0) throw ConvertError(cannot + why);
    decoder.stream = std::make_unique<WatchedStream>(fd, input, size);
    WatchedStream* stream = decoder.stream.get();
    if (!stream->valid()) throw ConvertError(cannot + "it cannot be read");
    LibRaw& raw = *decoder.raw;

    bool dataError = false;
    raw.set_dataerror_handler(stopAtDataError, &dataError);
    raw.imgdata.params.max_raw_memory_mb = kMaxRawMemoryMb;
    const std::string overran = cannot + "decoding did not finish within " + std::to_string(kDecodeLimit.count()) + " s";
    int rc;
    {
        const UtcWhileReading utc;
        Deadline deadline(kDecodeLimit, [&raw] { raw.setCancelFlag(); }, kStopGrace, [&] {
            if (hooks.abandon) hooks.abandon(overran);
            std::_Exit(1);
        });
        rc = raw.open_datastream(stream);
        if (rc == LIBRAW_SUCCESS) {
            stream->watch(true);
            rc = raw.unpack();
            stream->watch(false);
        }
        if (deadline.expired()) throw ConvertError(overran);
    }
    if (dataError || (rc == LIBRAW_SUCCESS && raw.error_count() > 0))
        throw ConvertError(cannot + "its raw data is damaged");
    if (stream->ranShort()) throw ConvertError(cannot + "the file ends before its raw data does");
    if (rc == LIBRAW_TOO_BIG)
        throw ConvertError(cannot + "its raw data would need more than " + std::to_string(kMaxRawMemoryMb) + " MB");
    if (rc != LIBRAW_SUCCESS) throw ConvertError(cannot + libraw_strerror(rc));
}

constexpr uint16_t kD65 = 21;  // CalibrationIlluminant of LibRaw's matrices

using Matrix3 = std::array<std::array<double, 3>, 3>;

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 p{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) p[r][c] += a[r][k] * b[k][c];
    return p;
}

// The inverse by cofactors; all zero for a singular matrix.
Matrix3 inverse(const Matrix3& m) {
    Matrix3 inv{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            inv[c][r] = m[(r + 1) % 3][(c + 1) % 3] * m[(r + 2) % 3][(c + 2) % 3] -
                        m[(r + 1) % 3][(c + 2) % 3] * m[(r + 2) % 3][(c + 1) % 3];
    const double det = m[0][0] * inv[0][0] + m[0][1] * inv[1][0] + m[0][2] * inv[2][0];
    if (!std::isfinite(det) || std::abs(det) < 1e-12) return Matrix3{};
    for (auto& row : inv)
        for (double& v : row) v /= det;
    return inv;
}

// Linear sRGB to XYZ (D65): the matrix with which LibRaw turns an XYZ-to-camera matrix into its
// camera-to-sRGB matrix `rgb_cam`.
constexpr Matrix3 kXyzFromSrgb{{{0.412453, 0.357580, 0.180423},
                                {0.212671, 0.715160, 0.072169},
                                {0.019334, 0.119193, 0.950227}}};

bool isIdentity(const float rgbCam[3][4]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (std::abs(rgbCam[r][c] - (r == c ? 1.0f : 0.0f)) > 1e-6f) return false;
    return true;
}

// An XYZ-to-camera matrix (D65) from LibRaw's camera-to-sRGB matrix, for cameras LibRaw knows
// only by the latter. LibRaw builds rgb_cam from an XYZ-to-camera matrix C and the daylight
// multipliers m like this: A = C * M (M: sRGB to XYZ) is sRGB-to-camera; each row of A is
// scaled to sum 1, which is the factor m of that channel (white-balanced camera data of sRGB
// white is 1, 1, 1); rgb_cam = inverse(A). Going back: A = inverse(rgb_cam) for balanced data,
// raw data is balanced data divided by m, so C = diag(1 / m) * inverse(rgb_cam) * inverse(M).
// Read back by LibRaw, this C gives the same rgb_cam and m again. The result is scaled so that
// D65 white gives 1 in its largest channel, as raw editors expect of a colour matrix. With
// `neutral` (rgb_cam is the identity: LibRaw knows nothing), A is the identity: the camera's
// channels are taken for sRGB primaries.
std::vector<double> xyzToCamera(const float rgbCam[3][4], const float preMul[4], bool neutral) {
    Matrix3 rgbToCamera{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    if (!neutral) {
        Matrix3 cameraToRgb{};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) cameraToRgb[r][c] = rgbCam[r][c];
        rgbToCamera = inverse(cameraToRgb);
    }
    const bool balanced = preMul[0] > 0 && preMul[1] > 0 && preMul[2] > 0;
    for (int r = 0; r < 3; ++r)
        for (double& v : rgbToCamera[r]) v /= balanced ? double(preMul[r]) / preMul[1] : 1.0;
    const Matrix3 c = multiply(rgbToCamera, inverse(kXyzFromSrgb));
    double white = 0;  // largest channel of D65 white (sRGB 1, 1, 1 in XYZ)
    for (int r = 0; r < 3; ++r) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) sum += rgbToCamera[r][k];
        white = std::max(white, sum);
    }
    std::vector<double> out;
    for (const auto& row : c)
        for (double v : row) out.push_back(white > 0 ? v / white : v);
    return out;
}

// The white balance the camera recorded as a neutral (green 1), from LibRaw's multipliers:
// - `cam_mul`, the camera's own, when all three are positive; 1 1 1 1 there is LibRaw's value
//   for a raw file in which it read no balance (the Nikon D1, the Kodak DC50): the neutral
//   1 1 1 is kept, since LibRaw renders such a file with it, and a warning says so;
// - when LibRaw marks them unusable (cam_mul[0] = -1: the camera balanced automatically and
//   left nothing LibRaw trusts), LibRaw's camera-balance rendering measures the picture (grey
//   world over blocks without clipped pixels); the same measure here makes the DNG render as
//   the raw file does. It changes LibRaw's levels, so it must come after everything else;
// - else the daylight `pre_mul`; none when that is missing too.
std::vector<double> asShotNeutral(LibRaw& raw, const std::string& input, const Hooks& hooks) {
    auto positive = [](const float* m) { return m[0] > 0 && m[1] > 0 && m[2] > 0; };
    const auto& color = raw.imgdata.color;
    const float* mul = nullptr;
    if (positive(color.cam_mul)) {
        mul = color.cam_mul;
        if (std::all_of(mul, mul + 4, [](float m) { return m == 1.0f; }))
            hooks.warn(input + ": LibRaw reads no white balance recorded by the camera; the as-shot white balance is neutral (1 1 1)");
    } else if (color.cam_mul[0] == -1) {
        raw.imgdata.params.use_camera_wb = 1;
        raw.imgdata.params.adjust_maximum_thr = 0;  // clipping at the white level the DNG carries
        // Only the measure is wanted, not a picture: no demosaic, and a half-size image, which
        // LibRaw measures over the same full-resolution blocks of raw pixels at less cost.
        raw.imgdata.params.no_interpolation = 1;
        raw.imgdata.params.half_size = 1;
        if (raw.dcraw_process() == LIBRAW_SUCCESS && positive(color.pre_mul)) mul = color.pre_mul;
    }
    if (!mul && positive(color.pre_mul)) mul = color.pre_mul;
    if (!mul) return {};
    return {double(mul[1]) / mul[0], 1.0, double(mul[1]) / mul[2]};
}

// The 2 x 2 pattern of colours (0 red, 1 green, 2 blue) LibRaw reports, refused unless it
// repeats every two pixels and holds red, blue and two greens.
std::vector<uint8_t> bayerPattern(LibRaw& raw, const std::string& notBayer) {
    std::vector<uint8_t> pattern(4);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 2; ++c) {
            const int here = colorAt(raw, r, c);
            if (here < 0 || here != colorAt(raw, r % 2, c))
                throw ConvertError(notBayer + "its colour filter pattern is not a 2 x 2 red-green-blue Bayer pattern");
            if (r < 2) pattern[size_t(r * 2 + c)] = uint8_t(here);
        }
    std::vector<uint8_t> sorted = pattern;
    std::sort(sorted.begin(), sorted.end());
    if (sorted != std::vector<uint8_t>{0, 1, 1, 2})
        throw ConvertError(notBayer + "its colour filter pattern is not a 2 x 2 red-green-blue Bayer pattern");
    return pattern;
}

// Black levels per cell: the overall level, the per-colour one and LibRaw's pattern, over a
// repeat that covers both the CFA cell and that pattern; white above the highest black.
void setLevels(LibRaw& raw, dng::MosaicDngContent& spec) {
    const auto& color = raw.imgdata.color;
    const unsigned patRows = color.cblack[4], patCols = color.cblack[5];
    const bool hasPattern = patRows > 0 && patCols > 0 && patRows * patCols <= LIBRAW_CBLACK_SIZE - 6;
    spec.blackRepeatRows = hasPattern ? std::lcm(2u, patRows) : 2;
    spec.blackRepeatCols = hasPattern ? std::lcm(2u, patCols) : 2;
    spec.blackLevel.clear();
    uint32_t maxBlack = 0;
    for (uint32_t r = 0; r < spec.blackRepeatRows; ++r)
        for (uint32_t c = 0; c < spec.blackRepeatCols; ++c) {
            int index = raw.COLOR(int(r), int(c));
            uint32_t b = color.black + (index >= 0 && index < 4 ? color.cblack[index] : 0);
            if (hasPattern) b += color.cblack[6 + (r % patRows) * patCols + (c % patCols)];
            spec.blackLevel.push_back(b);
            maxBlack = std::max(maxBlack, b);
        }
    spec.whiteLevel = color.maximum > maxBlack ? color.maximum : 65535;
}

// Colour: LibRaw's XYZ-to-camera matrix is the one for daylight (D65); a DNG source keeps its
// own matrices and their illuminants; a camera LibRaw knows only by its camera-to-sRGB matrix
// gets one made from that. Without any colour matrix raw editors guess, and they guess
// differently from run to run.
void setColorMatrices(LibRaw& raw, dng::MosaicDngContent& spec, const std::string& input, const Hooks& hooks) {
    const auto& color = raw.imgdata.color;
    // A matrix the reader would refuse (one raw editors cannot invert) is as good as none.
    auto usable = [](const std::vector<double>& m) {
        if (m.size() != 9 || !std::all_of(m.begin(), m.end(), [](double v) { return std::isfinite(v); })) return false;
        dng::Mat3 a;
        std::copy(m.begin(), m.end(), a.begin());
        return dng::invertibleForColour(a);
    };
    const std::vector<double> cm = matrixRows(color.cam_xyz, 3);
    if (usable(cm)) {
        spec.colorMatrix1 = cm;
        spec.illuminant1 = kD65;
    } else {
        for (const auto& dc : color.dng_color) {
            const std::vector<double> m = matrixRows(dc.colormatrix, 3);
            if (!usable(m)) continue;
            const uint16_t illuminant = uint16_t(dc.illuminant ? dc.illuminant : kD65);
            if (spec.colorMatrix1.empty()) {
                spec.colorMatrix1 = m;
                spec.illuminant1 = illuminant;
            } else if (spec.colorMatrix2.empty()) {
                spec.colorMatrix2 = m;
                spec.illuminant2 = illuminant;
            }
        }
    }
    if (spec.colorMatrix1.empty()) {
        // An identity rgb_cam is LibRaw's way of knowing nothing; a singular one is no help either.
        if (!isIdentity(color.rgb_cam)) spec.colorMatrix1 = xyzToCamera(color.rgb_cam, color.pre_mul, false);
        if (!usable(spec.colorMatrix1)) {
            hooks.warn(input + ": no colour matrix is known for this camera; a neutral one (sRGB primaries) is written");
            spec.colorMatrix1 = xyzToCamera(color.rgb_cam, color.pre_mul, true);
        }
        spec.illuminant1 = kD65;
    }
}

// The camera's recommended crop when LibRaw knows one inside the visible area, else all of it.
void setCrop(LibRaw& raw, dng::MosaicDngContent& spec) {
    const auto& sizes = raw.imgdata.sizes;
    const uint32_t width = spec.width, height = spec.height;
    const auto& inset = sizes.raw_inset_crop;
    spec.cropWidth = width;
    spec.cropHeight = height;
    if (inset.cwidth > 0 && inset.cheight > 0 && inset.cleft >= sizes.left_margin && inset.ctop >= sizes.top_margin &&
        uint32_t(inset.cleft - sizes.left_margin + inset.cwidth) <= width &&
        uint32_t(inset.ctop - sizes.top_margin + inset.cheight) <= height) {
        spec.cropX = inset.cleft - sizes.left_margin;
        spec.cropY = inset.ctop - sizes.top_margin;
        spec.cropWidth = inset.cwidth;
        spec.cropHeight = inset.cheight;
    }
}

bool known(double v) { return std::isfinite(v) && v > 0; }

// The lens's focal range and its largest aperture (smallest f-number) at each end, as EXIF's
// and DNG's LensInfo hold them; empty unless all four are known. LibRaw's EXIF values first,
// then the DNG ones, then the maker's: a maker note that gives only the lens's one largest
// aperture gives it for both ends when the lens is a prime (one focal length).
std::vector<double> lensInfo(const libraw_lensinfo_t& lens) {
    const auto& mn = lens.makernotes;
    const double sources[3][4] = {
        {lens.MinFocal, lens.MaxFocal, lens.MaxAp4MinFocal, lens.MaxAp4MaxFocal},
        {lens.dng.MinFocal, lens.dng.MaxFocal, lens.dng.MaxAp4MinFocal, lens.dng.MaxAp4MaxFocal},
        {mn.MinFocal, mn.MaxFocal, mn.MaxAp4MinFocal, mn.MaxAp4MaxFocal},
    };
    for (const auto& v : sources) {
        if (!known(v[0]) || !known(v[1]) || v[0] > v[1]) continue;
        double wide = v[2], tele = v[3];
        if (&v == &sources[2] && v[0] == v[1] && !known(wide) && !known(tele)) wide = tele = mn.MaxAp;
        if (known(wide) && known(tele)) return {v[0], v[1], wide, tele};
    }
    return {};
}

// The EXIF values LibRaw reports, in EXIF's own terms: exposure, time, lens, the camera body's
// serial number, its owner or the artist, and the picture's description; the DNG's own tags for
// the lens range and the serial number beside them. A value LibRaw does not have is left out,
// never written as 0 or as an empty text. Maker codes with no EXIF meaning (the lens mount,
// drive and focus modes) stay out, and so does the time's offset from UTC, which LibRaw does not
// read.
void setExif(LibRaw& raw, dng::MosaicDngContent& spec) {
    Directory& exif = spec.exif;
    exif.setBytes(dng::tag::ExifVersion, dng::kTypeUndefined, {'0', '2', '3', '0'});
    const auto& other = raw.imgdata.other;
    if (other.iso_speed > 0) exif.setShorts(dng::tag::ISOSpeedRatings, {uint16_t(std::min(65535.0f, other.iso_speed))});
    if (other.shutter > 0) exif.setReals(dng::tag::ExposureTime, {other.shutter}, false);
    if (other.aperture > 0) exif.setReals(dng::tag::FNumber, {other.aperture}, false);
    if (other.focal_len > 0) exif.setReals(dng::tag::FocalLength, {other.focal_len}, false);
    if (other.timestamp > 0) {
        // The camera's wall clock, read as UTC (UtcWhileReading).
        std::tm tm{};
        const std::time_t t = other.timestamp;
        char text[32];
        if (gmtime_r(&t, &tm) && std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm) > 0)
            exif.setAscii(dng::tag::DateTimeOriginal, text);
    }

    const auto& lens = raw.imgdata.lens;
    const std::string lensMake = fieldText(lens.LensMake), lensSerial = fieldText(lens.LensSerial);
    std::string lensModel = fieldText(lens.Lens);
    if (lensModel.empty()) lensModel = fieldText(lens.makernotes.Lens);
    if (!lensMake.empty()) exif.setAscii(dng::tag::LensMake, lensMake);
    if (!lensModel.empty()) exif.setAscii(dng::tag::LensModel, lensModel);
    if (!lensSerial.empty()) exif.setAscii(dng::tag::LensSerialNumber, lensSerial);
    const std::vector<double> range = lensInfo(lens);
    if (!range.empty()) exif.setReals(dng::tag::ExifLensInfo, range, false);
    // The largest aperture at the focal length used, an f-number to LibRaw and APEX to EXIF.
    double maxAperture = lens.EXIF_MaxAp;
    if (!known(maxAperture)) maxAperture = lens.makernotes.MaxAp4CurFocal;
    if (!known(maxAperture) && !range.empty() && range[0] == range[1]) maxAperture = range[2];
    if (known(maxAperture)) exif.setReals(dng::tag::MaxApertureValue, {2 * std::log2(maxAperture)}, false);
    double focal35 = lens.FocalLengthIn35mmFormat;
    if (!known(focal35)) focal35 = lens.makernotes.FocalLengthIn35mmFormat;
    if (known(focal35) && focal35 < 65535.5) exif.setShorts(dng::tag::FocalLengthIn35mmFilm, {uint16_t(std::lround(focal35))});

    const std::string serial = fieldText(raw.imgdata.shootinginfo.BodySerial);
    if (!serial.empty()) exif.setAscii(dng::tag::BodySerialNumber, serial);
    // LibRaw keeps one name: TIFF's Artist, or for Canon the owner's name that the camera
    // records (and that replaces an Artist when both are there).
    const std::string name = fieldText(other.artist);
    const bool owner = spec.make == "Canon";
    if (!name.empty() && owner) exif.setAscii(dng::tag::CameraOwnerName, name);
    const std::string description = fieldText(other.desc);

    spec.adjust = [=](Directory& ifd0) {
        if (!description.empty()) ifd0.setAscii(dng::tag::ImageDescription, description);
        if (!name.empty() && !owner) ifd0.setAscii(dng::tag::Artist, name);
        if (!serial.empty()) ifd0.setAscii(dng::tag::CameraSerialNumber, serial);
        if (!range.empty()) ifd0.setReals(dng::tag::LensInfo, range, false);
    };
}

}  // namespace

std::vector<uint8_t> rawToMinimalDng(const std::string& input, const Hooks& hooks) {
    Decoder decoder;
    openAndUnpack(decoder, input, hooks);
    LibRaw* raw = decoder.raw.get();

    const auto& idata = raw->imgdata.idata;
    const auto& sizes = raw->imgdata.sizes;
    const std::string notBayer = "Cannot convert " + input + ": ";
    if (raw->imgdata.rawdata.raw_image == nullptr || idata.filters == 0)
        throw ConvertError(notBayer + "it holds no colour filter mosaic (demosaiced or three-colour sensor data)");
    if (idata.filters < 1000)
        throw ConvertError(notBayer + "its colour filter pattern is not a 2 x 2 Bayer pattern (X-Trans or similar)");
    if (raw->is_fuji_rotated() || raw->is_sraw() || raw->is_floating_point() || idata.colors != 3)
        throw ConvertError(notBayer + "its raw data is not a plain red-green-blue Bayer mosaic");
    const std::vector<uint8_t> pattern = bayerPattern(*raw, notBayer);

    const uint32_t width = sizes.width, height = sizes.height;
    if (width < 2 || height < 2 || sizes.left_margin + width > sizes.raw_width ||
        sizes.top_margin + height > sizes.raw_height)
        throw ConvertError("Cannot convert " + input + ": its image size is not usable");

    dng::MosaicDngContent spec;
    spec.width = width;
    spec.height = height;
    spec.cfaPattern = pattern;

    // The visible area of the mosaic as stored.
    std::vector<uint16_t> pixels(size_t(width) * height);
    const size_t pitch = sizes.raw_pitch / 2;
    for (uint32_t y = 0; y < height; ++y) {
        const uint16_t* src = raw->imgdata.rawdata.raw_image + (y + sizes.top_margin) * pitch + sizes.left_margin;
        std::copy(src, src + width, pixels.data() + size_t(y) * width);
    }
    spec.pixels = pixels.data();

    setLevels(*raw, spec);

    spec.make = fieldText(idata.make);
    spec.model = fieldText(idata.model);
    spec.uniqueCameraModel = spec.make.empty() && spec.model.empty() ? std::string() : spec.make + " " + spec.model;
    static const char kOrientation[] = "12435867";  // LibRaw's flip to TIFF orientation
    spec.orientation = uint16_t(kOrientation[sizes.flip & 7] - '0');

    setColorMatrices(*raw, spec, input, hooks);
    setCrop(*raw, spec);
    setExif(*raw, spec);

    // Last, since measuring a white balance changes LibRaw's levels.
    spec.asShotNeutral = asShotNeutral(*raw, input, hooks);
    return dng::buildMosaicDng(spec);
}

void convertFile(const std::string& input, const std::string& output, const Hooks& hooks) {
    // Never in place of an existing file, whichever spelling of a path led to it: the user's
    // own DNG, or an unrelated file that happens to have the output's name. Checked first so
    // the refusal is immediate, and again when the file takes its name.
    struct stat st;
    if (::lstat(output.c_str(), &st) == 0) throw ConvertError(existsMessage(output));

    std::vector<uint8_t> minimal = rawToMinimalDng(input, hooks);

    // Through the DNG layer like any other frame: linearised stage 2 kept as the raw image,
    // stage 3 for the previews.
    dng::Host host;
    dng::Info info;
    std::unique_ptr<dng::Negative> negative;
    dng::DngOptions options;
    dng::MemoryStream stream(std::move(minimal), input);
    try {
        if (dng::readNegative(stream, host, info, negative, options) != 0 || !negative)
            throw ConvertError("Cannot convert " + input + ": its mosaic could not be taken over");
        negative->SynchronizeMetadata();
        negative->BuildStage2Image(host, dng::kRawImageStagePostOpcode2);
        dng::BuildStage3Image(host, *negative);
    } catch (const dng::Exception& e) {
        throw ConvertError("Cannot convert " + input + ": " + e.what());
    }

    dng::FinishOptions finish;
    finish.applicationName = "quorvel-dng-converter";
    finish.applicationVersion = "1.0";
    finish.replaceExisting = false;
    // The engine ends a conversion that overruns its time: no temporary file while rendering.
    finish.previewsFirst = true;
    try {
        dng::writeDngFileAtomically(host, *negative, output, finish);
    } catch (const dng::Exception& e) {
        if (::lstat(output.c_str(), &st) == 0) throw ConvertError(existsMessage(output));
        throw ConvertError(e.what());
    }
}

}  // namespace converter
