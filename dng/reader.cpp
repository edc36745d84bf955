/*
 * Runs this layer's reading steps for the engine. `parseDngInfo` and `readNegative` both apply the
 * host settings first and then go through `parseValid`, which turns bad-format failures into a
 * logged refusal; any other exception still propagates. `readNegative` refuses before any pixel is
 * read, then builds the negative, reads the stage-1 image and any transparency mask, and checks
 * the raw image digest. The size helpers only read values from an already built negative or a
 * parsed directory.
 */
#include "dng/reader.h"

#include <QtGlobal>
#include <cmath>
#include <cstdio>

#include "dng/exception.h"
#include "dng/host.h"
#include "dng/info.h"
#include "dng/negative.h"
#include "dng/stream.h"
#include "dng/timer.h"

namespace dng {

void applyHostSettings(Host& host, const DngOptions& options) {
    host.SetPreferredSize(options.preferred_size);
    host.SetMinimumSize(options.minimum_size);
    host.SetMaximumSize(options.maximum_size);
    host.ValidateSizes();
    host.SetSaveDNGVersion(0x01040000u);
    host.SetSaveLinearDNG(false);
    host.SetKeepOriginalFile(false);
}

namespace {

// The reason is logged only when non-empty, but the marker line is always printed and flushed.
// Callers can return the result directly.
int32_t badFormat(const std::string& reason) {
    if (!reason.empty()) qWarning("[ERROR] %s", reason.c_str());
    std::fputs("[ERROR] dng_error_bad_format\n", stdout);
    std::fflush(stdout);
    return kErrorBadFormat;
}

// Parse and post-parse; returns false (with the reason) when the file is no valid DNG.
bool parseValid(Host& host, Stream& stream, Info& info, std::string& reason) {
    try {
        info.Parse(host, stream);
        info.PostParse(host);
    } catch (const Exception& e) {
        // Only bad-format errors become a refusal; any other error code is rethrown to the caller.
        if (e.code() != kErrorBadFormat) throw;
        reason = e.what();
        return false;
    }
    if (!info.IsValidDNG()) {
        reason = info.invalidReason();
        return false;
    }
    return true;
}

}  // namespace

int32_t parseDngInfo(const std::wstring& path, Host& host, Info& info, const DngOptions& options) {
    FileStream stream(path);
    applyHostSettings(host, options);
    std::string reason;
    if (!parseValid(host, stream, info, reason)) return badFormat(reason);
    return 0;
}

int32_t readNegative(Stream& stream, Host& host, Info& info, std::unique_ptr<Negative>& negative,
                     const DngOptions& options, const HeaderCheck& check) {
    applyHostSettings(host, options);
    std::fputs("Read into the negative\n", stdout);
    std::fflush(stdout);
    std::string reason;
    if (!parseValid(host, stream, info, reason)) return badFormat(reason);
    // Runs on the header just parsed, before the mosaic check and before any pixel is read.
    if (check && !check(info).empty()) return kErrorBadFormat;
    // Only 2 x 2 Bayer mosaics can be merged; anything else is refused before reading pixels.
    if (!info.IsMergeableMosaic(&reason)) return badFormat(reason);
    // `negative` is replaced only after every check has passed; an earlier return leaves it
    // unchanged.
    negative = std::make_unique<Negative>();
    negative->Parse(host, stream, info);
    negative->PostParse(host, stream, info);
    {
        // The braces limit this timer's scope to the stage-1 read.
        Timer timer("Raw image read time");
        negative->ReadStage1Image(host, stream, info);
    }
    if (info.maskIndex != -1) {
        Timer timer("Transparency mask read time");
        negative->ReadTransparencyMask(host, stream, info);
    }
    // Runs after the stage-1 image and the optional mask have been read.
    negative->ValidateRawImageDigest(host);
    return 0;
}

int32_t readNegativeFromFile(const std::wstring& path, Host& host, Info& info, std::unique_ptr<Negative>& negative,
                             const DngOptions& options) {
    FileStream stream(path);
    return readNegative(stream, host, info, negative, options);
}

void stageImageSize(const Negative& negative, int kind, int32_t& width, int32_t& height) {
    const Image* image = kind == 1 ? negative.Stage1Image() : negative.Stage2Image();
    width = height = 0;
    if (!image) return;
    width = int32_t(image->bounds().width());
    height = int32_t(image->bounds().height());
}

void dngOutputSize(const Ifd* ifd, int32_t& width, int32_t& height) {
    if (!ifd) return;
    // NaN gives 0, values below the int32 range give INT32_MIN, and values at or above INT32_MAX
    // give INT32_MAX. Everything else truncates toward zero: 4000.7 gives 4000 and -3.9 gives -3.
    auto truncate = [](double v) -> int32_t {
        if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
        if (v >= 2147483647.0) return INT32_MAX;
        return int32_t(v);  // toward zero
    };
    const URational* crop = ifd->defaultUserCrop;
    // Size times (crop[3] - crop[1]): with 6000, 0.9 and 0.1, this gives 6000 × 0.8 = 4800.
    int32_t w = truncate(ifd->defaultCropSizeH.value() * (crop[3].value() - crop[1].value()));
    int32_t h = truncate(ifd->defaultCropSizeV.value() * (crop[2].value() - crop[0].value()));
    // Orientations 5 to 8 turn the picture by a quarter.
    if (ifd->orientation >= 5 && ifd->orientation <= 8) std::swap(w, h);
    width = w;
    height = h;
}

}  // namespace dng
