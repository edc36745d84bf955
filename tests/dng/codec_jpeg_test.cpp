#include "dng/codec/jpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace {

struct Decoded { uint32_t w = 0, h = 0, comps = 0; std::vector<uint8_t> pixels; bool jfif = false; };

Decoded decodeWithLibjpeg(const std::vector<uint8_t>& stream) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, stream.data(), stream.size());
    jpeg_read_header(&d, TRUE);
    Decoded out;
    out.jfif = d.saw_JFIF_marker;
    jpeg_start_decompress(&d);
    out.w = d.output_width; out.h = d.output_height; out.comps = uint32_t(d.output_components);
    out.pixels.resize(size_t(out.w) * out.h * out.comps);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.pixels.data() + size_t(d.output_scanline) * out.w * out.comps;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

}  // namespace

TEST(BaselineJpeg, GrayAndRgbDecodeToTheRightSizeAndCloseToTheInput) {
    struct Case { uint32_t w, h, comps; int quality; double maxMeanError; };
    for (const Case c : {Case{256, 171, 3, 92, 2.0}, Case{255, 97, 3, 75, 4.0}, Case{64, 1, 1, 90, 2.0},
                         Case{1, 1, 3, 50, 6.0}, Case{300, 200, 1, 30, 8.0}}) {
        std::vector<uint8_t> px(size_t(c.w) * c.h * c.comps);
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x)
                for (uint32_t k = 0; k < c.comps; ++k)
                    px[(size_t(y) * c.w + x) * c.comps + k] = uint8_t((x * (k + 1) + y * 2) * 255 / (c.w * 3 + c.h * 2));
        const auto stream = dng::codec::encodeJpeg(px.data(), c.w, c.h, c.comps, c.quality);
        const Decoded d = decodeWithLibjpeg(stream);
        ASSERT_EQ(d.w, c.w);
        ASSERT_EQ(d.h, c.h);
        ASSERT_EQ(d.comps, c.comps);
        EXPECT_FALSE(d.jfif);
        double error = 0;
        for (size_t i = 0; i < px.size(); ++i) error += std::abs(int(px[i]) - int(d.pixels[i]));
        EXPECT_LT(error / px.size(), c.maxMeanError) << c.w << "x" << c.h << " q" << c.quality;
    }
}

TEST(BaselineJpeg, RejectsBadParameters) {
    const std::vector<uint8_t> px(12, 128);
    EXPECT_THROW(dng::codec::encodeJpeg(px.data(), 0, 2, 3, 80), std::invalid_argument);
    EXPECT_THROW(dng::codec::encodeJpeg(px.data(), 2, 2, 2, 80), std::invalid_argument);
    EXPECT_THROW(dng::codec::encodeJpeg(px.data(), 2, 2, 3, 0), std::invalid_argument);
    EXPECT_THROW(dng::codec::encodeJpeg(px.data(), 2, 2, 3, 101), std::invalid_argument);
}
