// The writing side on a 24-megapixel frame: stage-3 build, preview render, and the whole DNG
// write with lossless-JPEG compression (parallel tiles), plus the single-core compression rate.
//   dng_write_bench [width height] [repeats]

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

#include "dng/codec/ljpeg.h"
#include "dng/date_time.h"
#include "dng/host.h"
#include "dng/image.h"
#include "dng/info.h"
#include "dng/negative.h"
#include "dng/reader.h"
#include "dng/stage3.h"
#include "dng/stream.h"
#include "dng/write.h"
#include "dng/write_mosaic.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed seconds from a to b as a double.
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A camera-like 16-bit RGGB mosaic (smooth scene, shot noise) as an uncompressed DNG in memory.
std::vector<uint8_t> syntheticDng(uint32_t w, uint32_t h) {
    std::vector<uint16_t> pixels(size_t(w) * h);
    std::mt19937 rng(7);
    std::normal_distribution<float> unit(0.0f, 1.0f);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // A smooth sine pattern plus a 0.2 step on a checkerboard of 400 by 300 pixel blocks.
            const float scene = 0.35f + 0.3f * std::sin(x * 0.004f) * std::cos(y * 0.006f) + 0.2f * ((x / 400 + y / 300) % 2);
            // Gain 1.0 where row and column parity match, 0.6 on odd rows at even columns, 0.45 on
            // even rows at odd columns.
            const float gain = (x & 1) == (y & 1) ? 1.0f : ((y & 1) ? 0.6f : 0.45f);
            const float signal = 1024 + scene * gain * 14000;
            // Noise with standard deviation sqrt(2 * signal), e.g. about 100 for a signal of 5000.
            const float v = signal + unit(rng) * std::sqrt(signal * 2.0f);
            pixels[size_t(y) * w + x] = uint16_t(std::clamp(v, 0.0f, 16383.0f));
        }
    dng::MosaicDngContent spec;
    spec.width = w;
    spec.height = h;
    // Points into the local vector, which outlives buildMosaicDng since the call runs before
    // return.
    spec.pixels = pixels.data();
    spec.blackLevel = {1024};
    spec.whiteLevel = 16383;
    spec.make = "Bench";
    spec.model = "24 MP";
    spec.uniqueCameraModel = "Bench 24 MP";
    spec.colorMatrix1 = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
    spec.asShotNeutral = {0.45, 1.0, 0.6};
    return dng::buildMosaicDng(spec);
}

}  // namespace

int main(int argc, char** argv) {
    // Width and height are used only when both are given; a non-numeric argument becomes 0.
    const uint32_t w = argc > 2 ? uint32_t(std::atoi(argv[1])) : 6000;
    const uint32_t h = argc > 2 ? uint32_t(std::atoi(argv[2])) : 4000;
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const double mp = w * double(h) / 1e6;
    std::printf("dng_write_bench: %u x %u (%.1f MP), %d repeats, %d threads\n", w, h, mp, repeats, cv::getNumThreads());

    dng::Host host;
    dng::Info info;
    std::unique_ptr<dng::Negative> negative;
    dng::DngOptions options;
    // The frame is built and read from memory, so no input file is needed.
    dng::MemoryStream stream(syntheticDng(w, h), "bench");
    if (dng::readNegative(stream, host, info, negative, options) != 0) {
        std::fprintf(stderr, "cannot read the synthetic frame\n");
        return 1;
    }
    negative->SynchronizeMetadata();
    // Stage 2 is built once, outside the repeats; each repeat rebuilds only stage 3 and what
    // follows.
    negative->BuildStage2Image(host, dng::kRawImageStagePostOpcode2);

    // Each figure starts high and keeps the minimum over repeats, i.e. the best run rather than a
    // median.
    double stage3 = 1e9, render = 1e9, write = 1e9, writeCpu = 1e9, single = 1e9;
    size_t bytes = 0;
    // The process id in the name keeps concurrent runs from writing the same file.
    const std::string path = "/tmp/dng_write_bench_" + std::to_string(::getpid()) + ".dng";
    for (int r = 0; r < repeats; ++r) {
        auto t0 = Clock::now();
        dng::BuildStage3Image(host, *negative);
        auto t1 = Clock::now();
        dng::PreviewList previews;
        dng::PreviewInfo pi{"dng_validate", "1.4", "Default", dng::ColorSpace::sRGB,
                            dng::DateTimeInfo::CurrentDateTimeAndZone().Encode_ISO_8601()};
        dng::makeStandardPreviews(host, *negative, pi, previews);
        auto t2 = Clock::now();
        // std::clock counts processor time of every thread in the process, so writeCpu can exceed
        // the wall time of the write.
        const std::clock_t c2 = std::clock();
        {
            dng::AtomicFileOutputStream out(path);
            dng::ImageWriter().WriteDNG(host, out, *negative, &previews);
            out.Commit();
        }
        auto t3 = Clock::now();
        writeCpu = std::min(writeCpu, double(std::clock() - c2) / CLOCKS_PER_SEC);
        stage3 = std::min(stage3, seconds(t0, t1));
        render = std::min(render, seconds(t1, t2));
        write = std::min(write, seconds(t2, t3));
        // Measures the file after each repeat; the last size is the one printed.
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            std::fseek(f, 0, SEEK_END);
            bytes = size_t(std::ftell(f));
            std::fclose(f);
        }
    }
    std::remove(path.c_str());

    // Single core: every 256 x 256 tile of the raw image compressed one after another.
    const dng::Image& raw = *negative->RawImage();
    std::vector<uint16_t> tile(256 * 256);
    for (int r = 0; r < repeats; ++r) {
        auto t0 = Clock::now();
        // Only whole tiles are taken: at 6000 x 4000 that is 23 x 15 tiles, covering 5888 x 3840
        // pixels.
        for (uint32_t ty = 0; ty + 256 <= raw.height(); ty += 256)
            for (uint32_t tx = 0; tx + 256 <= raw.width(); tx += 256) {
                for (uint32_t y = 0; y < 256; ++y)
                    std::copy(raw.row(ty + y) + tx, raw.row(ty + y) + tx + 256, tile.data() + y * 256);
                (void)dng::codec::encodeLosslessJpeg(tile.data(), 128, 256, 2, 16, 1);
            }
        // Only the time is kept; the compressed result is thrown away.
        single = std::min(single, seconds(t0, Clock::now()));
    }
    // Counts only the area the whole tiles cover: 5888 x 3840 gives 22.6 MP at the default size.
    const double singleMp = double((raw.width() / 256) * 256) * ((raw.height() / 256) * 256) / 1e6;

    std::printf("stage-3 build (demosaic)      %8.3f s\n", stage3);
    std::printf("preview render (256 + 1024)   %8.3f s\n", render);
    std::printf("DNG write, compressed         %8.3f s  (%.1f MP/s, file %.1f MB, %.2f bytes/pixel)\n", write,
                mp / write, bytes / 1e6, bytes / (mp * 1e6));
    std::printf("  its processor time          %8.3f s  (all threads; on an idle machine the wall time is\n"
                "                                          about this divided by the cores)\n", writeCpu);
    std::printf("lossless JPEG, one core       %8.1f MP/s\n", singleMp / single);
    // Judged on the best of the repeats' write times.
    std::printf("whole write goal < 0.5 s:     %s\n", write < 0.5 ? "met" : "not met");
    return 0;
}
