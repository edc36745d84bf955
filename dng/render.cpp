#include "dng/render.h"

#include <QDebug>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "dng/crop.h"
#include "dng/exception.h"
#include "dng/image.h"
#include "dng/negative.h"
#include "dng/render_color.h"

namespace dng {
namespace {

// The default tone curve, on linear values 0..1: a gentle lift with a soft shoulder, so mid
// tones sit where a viewer expects them and highlights roll off instead of clipping hard.
double toneCurve(double x) {
    constexpr double a = 4.0;  // slope 1.25 at black
    x = std::clamp(x, 0.0, 1.0);
    return x * (1.0 + a) / (x + a);
}

double srgbGamma(double v) {
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// A little extra contrast around the middle, in the encoded domain.
double contrast(double e) {
    const double s = e * e * (3.0 - 2.0 * e);
    return 0.8 * e + 0.2 * s;
}

// Encoded 8-bit value of a linear value, through tone curve, gamma and contrast; tabulated.
class OutputTable {
public:
    explicit OutputTable(ColorSpace space) {
        for (size_t i = 0; i < kSize; ++i) {
            const double linear = toneCurve(double(i) / (kSize - 1));
            const double encoded = space == ColorSpace::sRGB ? srgbGamma(linear) : std::pow(linear, 1.0 / 2.2);
            table_[i] = uint8_t(std::lround(std::clamp(contrast(encoded), 0.0, 1.0) * 255.0));
        }
    }
    uint8_t operator()(float linear) const {
        if (!(linear > 0.0f)) return table_[0];
        if (linear >= 1.0f) return table_[kSize - 1];
        return table_[size_t(linear * float(kSize - 1) + 0.5f)];
    }

private:
    static constexpr size_t kSize = 1 << 14;
    uint8_t table_[kSize];
};

// The default crop rounded to whole pixels of the image, at least one pixel and inside it.
Rect cropArea(const NegativeMetadata& meta, const Rect& bounds) {
    const CropArea crop = defaultCropWithin(meta, bounds.width(), bounds.height());
    const int32_t left = bounds.left + int32_t(std::lround(crop.left)), top = bounds.top + int32_t(std::lround(crop.top));
    return Rect(top, left, std::min(bounds.bottom, top + std::max(1, int32_t(std::lround(crop.height)))),
                std::min(bounds.right, left + std::max(1, int32_t(std::lround(crop.width)))));
}

}  // namespace

std::unique_ptr<RenderedImage> Renderer::Render() {
    const Image* stage3 = negative_.Stage3Image();
    if (stage3 == nullptr || stage3->isEmpty())
        throwError(kErrorUnknown, "Cannot render " + negative_.fileName() + ": there is no stage-3 image");
    if (pixelType_ != kPixelType8Bit) throwError(kErrorNotYetImplemented, "Not yet implemented");
    const NegativeMetadata& meta = negative_.metadata();
    const uint32_t planes = stage3->planes();
    if (planes != 1 && planes != 3)
        throwError(kErrorUnknown, "Cannot render " + negative_.fileName() + ": " + std::to_string(planes) + " planes");

    // Size: the default crop, stretched by the default scale, within the maximum size.
    const Rect crop = cropArea(meta, stage3->bounds());
    const double scaleH = meta.defaultScaleH.value() > 0 ? meta.defaultScaleH.value() : 1.0;
    const double scaleV = meta.defaultScaleV.value() > 0 ? meta.defaultScaleV.value() : 1.0;
    double outW = crop.width() * scaleH, outH = crop.height() * scaleV;
    const double longer = std::max(outW, outH);
    if (maximumSize_ > 0 && longer > maximumSize_) {
        outW *= maximumSize_ / longer;
        outH *= maximumSize_ / longer;
    }
    const int width = std::max(1, int(std::lround(outW))), height = std::max(1, int(std::lround(outH)));

    const cv::Mat all(int(stage3->height()), int(stage3->width()), CV_16UC(int(planes)),
                      const_cast<uint16_t*>(stage3->data()), stage3->rowStep());
    const cv::Mat view = all(cv::Rect(crop.left - stage3->bounds().left, crop.top - stage3->bounds().top,
                                      int(crop.width()), int(crop.height())));
    cv::Mat small;
    const bool shrinking = width <= view.cols && height <= view.rows;
    cv::resize(view, small, cv::Size(width, height), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);

    // Linear values of white 1, exposed by the baseline exposure.
    const double exposure = std::pow(2.0, std::clamp(meta.baselineExposure.value(), -10.0, 10.0)) / 65535.0;
    auto out = std::make_unique<RenderedImage>();
    out->width = uint32_t(width);
    out->height = uint32_t(height);

    const bool gray = planes == 1 || space_ == ColorSpace::GrayGamma22;
    out->planes = gray ? 1 : 3;
    out->pixels.resize(size_t(width) * height * out->planes);
    const OutputTable encode(space_);

    if (planes == 1) {
        for (int y = 0; y < height; ++y) {
            const uint16_t* src = small.ptr<uint16_t>(y);
            uint8_t* dst = out->pixels.data() + size_t(y) * width * out->planes;
            for (int x = 0; x < width; ++x) {
                const uint8_t v = encode(float(src[x] * exposure));
                for (uint32_t p = 0; p < out->planes; ++p) dst[size_t(x) * out->planes + p] = v;
            }
        }
        return out;
    }

    const CameraToXYZ toXyz = cameraToXYZ(meta);
    if (!toXyz.fromMatrices)
        qWarning("[dng] %s renders with an identity colour matrix: %s", negative_.fileName().c_str(),
                 toXyz.problem.c_str());
    const Mat3 toRgb = multiply(xyzD50ToLinearSRGB(), toXyz.matrix);
    float m[9], yRow[3];
    for (int i = 0; i < 9; ++i) m[i] = float(toRgb[size_t(i)] * exposure);
    for (int i = 0; i < 3; ++i) yRow[i] = float(toXyz.matrix[size_t(3 + i)] * exposure);

    // Each channel stops at the camera's white, so that highlights clipped in some channels
    // turn neutral white instead of taking the colour of the channels that did not clip.
    const float clipR = float(65535.0 * toXyz.cameraWhite[0]), clipG = float(65535.0 * toXyz.cameraWhite[1]),
                clipB = float(65535.0 * toXyz.cameraWhite[2]);
    for (int y = 0; y < height; ++y) {
        const uint16_t* src = small.ptr<uint16_t>(y);
        uint8_t* dst = out->pixels.data() + size_t(y) * width * out->planes;
        for (int x = 0; x < width; ++x) {
            const float r = std::min(float(src[3 * x]), clipR), g = std::min(float(src[3 * x + 1]), clipG),
                        b = std::min(float(src[3 * x + 2]), clipB);
            if (gray) {
                dst[x] = encode(yRow[0] * r + yRow[1] * g + yRow[2] * b);
            } else {
                dst[3 * x] = encode(m[0] * r + m[1] * g + m[2] * b);
                dst[3 * x + 1] = encode(m[3] * r + m[4] * g + m[5] * b);
                dst[3 * x + 2] = encode(m[6] * r + m[7] * g + m[8] * b);
            }
        }
    }
    return out;
}

}  // namespace dng
