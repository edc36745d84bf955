/*
 * Renders up to two pictures of the negative, a thumbnail capped at 256 pixels and then a preview
 * capped at 1024, each through a fresh Renderer, and appends them to the list in that order,
 * JPEG-encoded or kept uncompressed.
 */
#include "dng/preview.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "dng/negative.h"
#include "dng/timer.h"
#include "dng/write.h"

namespace dng {

void makeStandardPreviews(Host& host, const Negative& negative, const PreviewInfo& info, PreviewList& list,
                          bool progress) {
    const bool rawJpeg = negative.RawJPEGImage() != nullptr;
    const ColorSpace space = negative.ColorChannels() == 1 ? ColorSpace::GrayGamma22 : ColorSpace::sRGB;
    for (int index = 0; index < 2; ++index) {
        // A negative with lossy JPEG raw data gets only the thumbnail.
        if (index == 1 && rawJpeg) break;
        std::optional<Timer> timer;
        if (progress) timer.emplace(index == 0 ? "Build thumbnail time" : "Build preview time");
        Renderer render(host, negative);
        render.SetFinalSpace(space);
        render.SetFinalPixelType(kPixelType8Bit);
        render.SetMaximumSize(index == 0 ? 256 : 1024);
        std::unique_ptr<RenderedImage> image = render.Render();
        // The preview is already rendered at this point; at most 256 pixels, e.g. 200 x 150, it
        // would repeat the thumbnail, so it is dropped.
        if (index == 1 && std::max(image->width, image->height) <= 256) break;
        PreviewInfo filled = info;
        // Taken from the rendered planes, not from the negative's channel count.
        filled.colorSpace = image->planes == 1 ? ColorSpace::GrayGamma22 : ColorSpace::sRGB;
        if (index == 1 || rawJpeg) {
            if (progress) std::printf("make compressed preview\n");
            auto preview = std::make_unique<JpegPreview>();
            preview->info = filled;
            ImageWriter().EncodeJPEGPreview(host, *image, *preview, index == 0 ? 8 : 5);
            list.Append(std::move(preview));
        } else {
            if (progress) std::printf("make uncompressed preview\n");
            auto preview = std::make_unique<ImagePreview>(std::move(image));
            preview->info = filled;
            list.Append(std::move(preview));
        }
    }
}

}  // namespace dng
