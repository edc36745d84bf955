#include "dng/stage3.h"

#include <opencv2/imgproc.hpp>

#include <cstring>

#include "dng/exception.h"
#include "dng/image.h"
#include "dng/negative.h"

namespace dng {
namespace {

// The colour (0 red, 1 green, 2 blue) a CFA cell holds, or -1 for any other: the cell names a
// plane, and the plane colours say which colour that plane is.
int cellPlane(const MosaicInfo& m, size_t cell) {
    const uint8_t plane = m.pattern[cell];
    const uint8_t color = plane < m.planeColor.size() ? m.planeColor[plane] : 255;
    return color <= 2 ? int(color) : -1;
}

// OpenCV names a Bayer layout by the colours at row 1, columns 1 and 2.
int demosaicCode(const MosaicInfo& m) {
    if (m.repeatRows != 2 || m.repeatCols != 2 || m.pattern.size() != 4) return -1;
    const int p[4] = {cellPlane(m, 0), cellPlane(m, 1), cellPlane(m, 2), cellPlane(m, 3)};
    if (p[0] == 0 && p[1] == 1 && p[2] == 1 && p[3] == 2) return cv::COLOR_BayerBG2RGB_EA;  // RGGB
    if (p[0] == 2 && p[1] == 1 && p[2] == 1 && p[3] == 0) return cv::COLOR_BayerRG2RGB_EA;  // BGGR
    if (p[0] == 1 && p[1] == 0 && p[2] == 2 && p[3] == 1) return cv::COLOR_BayerGB2RGB_EA;  // GRBG
    if (p[0] == 1 && p[1] == 2 && p[2] == 0 && p[3] == 1) return cv::COLOR_BayerGR2RGB_EA;  // GBRG
    return -1;
}

}  // namespace

void BuildStage3Image(Host&, Negative& negative, int32_t srcPlane) {
    const Image* stage2 = negative.Stage2Image();
    if (stage2 == nullptr || stage2->isEmpty())
        throwBadFormat("Cannot build the stage-3 image of " + negative.fileName() + ": there is no stage-2 image");
    const MosaicInfo& mosaic = negative.mosaicInfo();
    const bool isMosaic = mosaic.repeatRows > 0 && mosaic.repeatCols > 0 && !mosaic.pattern.empty();
    const uint32_t w = stage2->width(), h = stage2->height();

    if (!isMosaic) {
        // Monochrome or already demosaiced data: the stage-3 image is the stage-2 image.
        if (stage2->planes() != 1 && stage2->planes() != 3)
            throwBadFormat("Cannot build the stage-3 image of " + negative.fileName() + ": " +
                           std::to_string(stage2->planes()) + " planes");
        negative.SetStage3Image(stage2->Clone());
        return;
    }
    if (srcPlane >= int32_t(stage2->planes()))
        throwBadFormat("Cannot build the stage-3 image of " + negative.fileName() + ": no mosaic plane " +
                       std::to_string(srcPlane));
    const int code = demosaicCode(mosaic);
    if (code < 0 || w < 2 || h < 2)
        throwBadFormat("Cannot build the stage-3 image of " + negative.fileName() +
                       ": only 2 x 2 red-green-blue Bayer mosaics of at least 2 x 2 pixels are interpolated");

    cv::Mat mosaicView;
    if (stage2->planes() == 1) {
        mosaicView = cv::Mat(int(h), int(w), CV_16UC1, const_cast<uint16_t*>(stage2->data()), stage2->rowStep());
    } else {
        cv::Mat all(int(h), int(w), CV_16UC(int(stage2->planes())), const_cast<uint16_t*>(stage2->data()),
                    stage2->rowStep());
        cv::extractChannel(all, mosaicView, srcPlane < 0 ? 0 : srcPlane);
    }
    auto stage3 = std::make_unique<Image>(stage2->bounds(), 3);
    cv::Mat rgb(int(h), int(w), CV_16UC3, stage3->data(), stage3->rowStep());
    cv::demosaicing(mosaicView, rgb, code);
    if (rgb.data != reinterpret_cast<uchar*>(stage3->data())) {
        // OpenCV allocated its own output; copy it into the image.
        cv::Mat into(int(h), int(w), CV_16UC3, stage3->data(), stage3->rowStep());
        rgb.copyTo(into);
    }
    negative.SetStage3Image(std::move(stage3));
}

void ConvertToProxy(Host&, Negative&, ImageWriter&, uint32_t, uint64_t) {
    throwError(kErrorNotYetImplemented, "Not yet implemented");
}

}  // namespace dng
