/*
 * Makes small DNG test frames from the real camera sample. sample() reads the sample once through
 * the dng reader, builds its stage-2 linear mosaic and keeps it as 16-bit pixels in a
 * function-local static. writeSampleFrames cuts a centred crop from it for each name, shifts it
 * two pixels per frame, adds noise scaled by the default noise model, encodes it with mosaicDng
 * and writes it to the folder. If reading throws, the static stays uninitialised and the next call
 * reads again.
 */
#include "render_support.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <random>
#include <stdexcept>

#include "burst.h"
#include "dng/host.h"
#include "dng/image.h"
#include "dng/info.h"
#include "pipeline/noise_model.h"
#include "dng/negative.h"
#include "dng/reader.h"

namespace {

// The sample's linear mosaic, read once.
struct Sample
{
    std::vector<uint16_t> pixels;
    int width = 0, height = 0;
};

const Sample& sample()
{
    static const Sample s = [] {
        Sample out;
        dng::Host host;
        dng::Info info;
        std::unique_ptr<dng::Negative> negative;
        dng::DngOptions options;
        if (dng::readNegativeFromFile(canonSample().toStdWString(), host, info, negative, options) != 0)
            throw std::runtime_error("cannot read the camera sample");
        negative->SynchronizeMetadata();
        negative->BuildStage2Image(host, dng::kRawImageStagePostOpcode2);
        const dng::Image& stage2 = *negative->Stage2Image();
        out.width = int(stage2.width());
        out.height = int(stage2.height());
        out.pixels.resize(size_t(out.width) * out.height);
        // Copied row by row through row(), so the cached vector holds exactly width pixels per row
        // whatever the image's own row layout is.
        for (int y = 0; y < out.height; ++y) {
            const uint16_t* row = stage2.row(uint32_t(y));
            std::copy(row, row + out.width, out.pixels.begin() + size_t(y) * out.width);
        }
        return out;
    }();
    return s;
}

} // namespace

QStringList writeSampleFrames(const QString& folder, const QStringList& names, int width, int height)
{
    const Sample& s = sample();
    // A fixed seed gives the same noise, and so the same frames, on every run.
    std::mt19937 random(20261217);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double a = kDefaultNoiseA, b = kDefaultNoiseB;
    // A crop near the colour chart's middle, on an even position so the Bayer phase stays.
    const int left = (s.width / 2 - width / 2) & ~1, top = (s.height / 2 - height / 2) & ~1;
    QStringList paths;
    for (int i = 0; i < names.size(); ++i) {
        std::vector<uint16_t> crop(size_t(width) * height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Frame i reads 2i pixels right and down, e.g. frame 3 at x = 0 reads column left
                // + 6; the min repeats the last column or row instead of reading past the image.
                const int sx = std::min(left + x + 2 * i, s.width - 1), sy = std::min(top + y + 2 * i, s.height - 1);
                const double v = s.pixels[size_t(sy) * s.width + sx] / 65535.0;
                const double noisy = (v + std::sqrt(a * v + b) * normal(random)) * 65535.0;
                crop[size_t(y) * width + x] = uint16_t(std::lround(std::min(std::max(noisy, 0.0), 65535.0)));
            }
        }
        const std::vector<uint8_t> bytes = mosaicDng(crop, uint32_t(width), uint32_t(height));
        const QString path = QDir(folder).filePath(names[i]);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()))
            throw std::runtime_error("cannot write a test frame");
        paths << path;
    }
    return paths;
}
