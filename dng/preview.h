#pragma once
// Previews stored in a DNG file: each a rendered picture, JPEG-compressed or not, with the
// information on how it was made.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dng/render.h"

namespace dng {

struct PreviewInfo {
    std::string applicationName;     // e.g. "dng_validate"
    std::string applicationVersion;  // e.g. "1.4"
    std::string settingsName;        // e.g. "Default"
    ColorSpace colorSpace = ColorSpace::sRGB;
    std::string dateTime;            // ISO 8601, e.g. from DateTimeInfo::Encode_ISO_8601
};

class Preview {
public:
    virtual ~Preview() = default;
    PreviewInfo info;
    virtual bool IsCompressed() const = 0;
    virtual uint32_t Width() const = 0;
    virtual uint32_t Height() const = 0;
    virtual uint32_t Planes() const = 0;
};

// A baseline JPEG stream of a rendered picture (see ImageWriter::EncodeJPEGPreview).
class JpegPreview : public Preview {
public:
    bool IsCompressed() const override { return true; }
    uint32_t Width() const override { return width; }
    uint32_t Height() const override { return height; }
    uint32_t Planes() const override { return planes; }
    uint32_t width = 0, height = 0, planes = 0;
    uint32_t chromaSubsampling = 1;  // 2: chroma stored at half size in each direction
    std::vector<uint8_t> data;
};

// An uncompressed rendered picture; owns it.
class ImagePreview : public Preview {
public:
    explicit ImagePreview(std::unique_ptr<RenderedImage> picture) : image(std::move(picture)) {}
    bool IsCompressed() const override { return false; }
    uint32_t Width() const override { return image ? image->width : 0; }
    uint32_t Height() const override { return image ? image->height : 0; }
    uint32_t Planes() const override { return image ? image->planes : 0; }
    std::unique_ptr<RenderedImage> image;
};

class PreviewList {
public:
    void Append(std::unique_ptr<Preview> preview) { previews_.push_back(std::move(preview)); }
    size_t Count() const { return previews_.size(); }
    const Preview& operator[](size_t i) const { return *previews_[i]; }

private:
    std::vector<std::unique_ptr<Preview>> previews_;
};

class Host;
class Negative;

// The usual previews of a written DNG: a 256-pixel thumbnail (uncompressed, or JPEG quality 8
// when the negative keeps lossy JPEG raw data) and, unless the negative keeps such data or the
// picture is at most 256 pixels, a 1024-pixel JPEG preview of quality 5; gray gamma 2.2 for a
// one-channel negative, else sRGB. Each carries `info` with the colour space filled in.
// Rendering errors propagate, leaving the previews made so far in `list`; the caller decides
// whether to write without previews. With `progress`, each preview's build is timed ("Build
// thumbnail time", "Build preview time") and announced on standard output.
void makeStandardPreviews(Host& host, const Negative& negative, const PreviewInfo& info, PreviewList& list,
                          bool progress = false);

}  // namespace dng
