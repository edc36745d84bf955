/*
 * Checks the baseline JPEG encoder by encoding synthetic gray and RGB gradients at several sizes
 * and qualities, decoding each stream with the test decoder, and requiring the same width, height
 * and component count, no JFIF header, and a mean absolute sample error under a per-case bound. It
 * also checks that a zero width, a component count of 2, and qualities of 0 or 101 throw
 * std::invalid_argument.
 */
#include "dng/codec/jpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "codec_jpeg_decode.h"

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
        const codectest::Picture d = codectest::decodeJpeg(stream);
        ASSERT_EQ(d.width, c.w);
        ASSERT_EQ(d.height, c.h);
        ASSERT_EQ(d.components, c.comps);
        EXPECT_FALSE(d.jfif);
        double error = 0;
        for (size_t i = 0; i < px.size(); ++i) error += std::abs(int(px[i]) - int(d.pixels[i]));
        // Lower qualities get a looser bound, from 2.0 at quality 90 or more up to 8.0 at quality
        // 30.
        EXPECT_LT(error / px.size(), c.maxMeanError) << c.w << "x" << c.h << " q" << c.quality;
    }
}

TEST(BaselineJpeg, RejectsBadParameters) {
    // Twelve bytes cover a 2x2 image of 3 components, so only the parameters, not the buffer size,
    // can cause the throws.
    const std::vector<uint8_t> px(12, 128);
    EXPECT_THROW(dng::codec::encodeJpeg(px.data(), 0, 2, 3, 80), std::invalid_argument);
    EXPECT_THROW(dng::codec::encodeJpeg(px.data(), 2, 2, 2, 80), std::invalid_argument);
    EXPECT_THROW(dng::codec::encodeJpeg(px.data(), 2, 2, 3, 0), std::invalid_argument);
    EXPECT_THROW(dng::codec::encodeJpeg(px.data(), 2, 2, 3, 101), std::invalid_argument);
}
