/*
 * Builds DNG test inputs, either as a noisy burst from a real camera frame or as a synthetic RGGB
 * mosaic. makeBurst reads the source once, keeps its stage-2 pixels, and for each frame rewrites
 * stage 2 from that copy with a shift and noise before writing a DNG. mosaicDng fills a
 * MosaicDngContent and returns the file bytes, which writeMosaicDng and writeMaskedMosaicDng pass
 * to writeFileBytes. writeMaskedMosaicDng also appends a deflated mask strip and an extra
 * directory to those bytes, then links that directory into the chain.
 */
#include "burst.h"

#include "dng/write_mosaic.h"

#include "dng/host.h"
#include "dng/info.h"
#include "dng/negative.h"
#include "dng/reader.h"
#include "dng/write.h"
#include "dng/byteorder.h"
#include "dng/write_tiff.h"
#include "pipeline/noise_model.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

QString canonSample() {
  return QStringLiteral(QUORVEL_TEST_DATA_DIR) + "/dng/canon-eos550d-colorchart.dng";
}

QStringList makeBurst(const QString &folder, int count, const QString &name, const QString &source) {
  dng::Host host;
  dng::Info info;
  std::unique_ptr<dng::Negative> negative;
  dng::DngOptions options;
  if (dng::readNegativeFromFile(source.toStdWString(), host, info, negative, options) != 0)
    throw std::runtime_error("cannot read the burst's source frame");
  negative->SynchronizeMetadata();
  negative->BuildStage2Image(host, dng::kRawImageStagePostOpcode2);
  dng::Image &stage2 = *negative->Stage2Image();
  // Every frame samples this untouched copy, so the shifts and noise of earlier frames never build
  // up.
  const std::vector<uint16_t> original(stage2.data(), stage2.data() + stage2.rowSamples() * stage2.height());
  const int w = int(stage2.width()), h = int(stage2.height());

  // A fixed seed makes every run give the same bursts; frames draw one after another from one
  // stream, so their noise differs.
  std::mt19937 random(20261217);
  std::normal_distribution<double> normal(0.0, 1.0);
  const double a = kDefaultNoiseA, b = kDefaultNoiseB;
  QStringList paths;
  for (int i = 0; i < count; ++i) {
    // Frame 0 is unshifted; frame 4 gets dx 8 and dy 8 % 6 = 2, so both shifts stay even.
    const int dx = 2 * i, dy = (2 * i) % 6;
    for (int y = 0; y < h; ++y) {
      uint16_t *row = stage2.row(uint32_t(y));
      // Clamping, then taking the even row and putting back y's parity, keeps the Bayer phase:
      // with y 9, dy 4, h 10, 13 clamps to 9, then 8, then 9 again.
      const int sy = (std::min(std::max(y + dy, 0), h - 1) & ~1) | (y & 1);
      for (int x = 0; x < w; ++x) {
        const int sx = (std::min(std::max(x + dx, 0), w - 1) & ~1) | (x & 1);
        // When the height is odd, the parity step can go one past the edge (h 9, y 7, dy 2 gives
        // 9), so the index is clamped again.
        const double s = original[size_t(std::min(sy, h - 1)) * w + std::min(sx, w - 1)] / 65535.0;
        // The noise's standard deviation is sqrt(a·s + b) on the normalized signal, so brighter
        // pixels get more noise.
        const double v = (s + std::sqrt(a * s + b) * normal(random)) * 65535.0;
        // The value is clamped to the 16-bit range before rounding, so it cannot wrap.
        row[x] = uint16_t(std::lround(std::min(std::max(v, 0.0), 65535.0)));
      }
    }
    negative->RefreshRawImageFromStage2();
    const QString path = QDir(folder).filePath(QStringLiteral("%1.%2.dng").arg(name).arg(i));
    dng::AtomicFileOutputStream stream(path.toStdWString());
    dng::ImageWriter writer;
    writer.WriteDNG(host, stream, *negative, nullptr);
    stream.Commit();
    paths << path;
  }
  return paths;
}

std::vector<uint8_t> mosaicDng(const std::vector<uint16_t> &pixels, uint32_t w, uint32_t h,
                               uint32_t top, uint32_t left, uint32_t bottom, uint32_t right,
                               const std::function<void(dng::tiffwrite::Directory &)> &extra) {
  dng::MosaicDngContent spec;
  spec.width = w;
  spec.height = h;
  spec.pixels = pixels.data();
  // An active area is set only when both spans are non-empty; the all-zero defaults leave the
  // whole image active.
  if (bottom > top && right > left) spec.activeArea = dng::Rect(top, left, bottom, right);
  spec.make = "Canon";
  spec.model = spec.uniqueCameraModel = "Canon EOS 550D";
  spec.colorMatrix1 = {0.6941, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
  spec.asShotNeutral = {0.45, 1.0, 0.6};
  spec.adjust = extra;
  return dng::buildMosaicDng(spec);
}

namespace {

void writeFileBytes(const QString &path, const std::vector<uint8_t> &file) {
  QFile f(path);
  // A file that fails to open or takes fewer bytes than given both throw.
  if (!f.open(QIODevice::WriteOnly) || f.write(reinterpret_cast<const char *>(file.data()), qint64(file.size())) != qint64(file.size()))
    throw std::runtime_error("cannot write the test mosaic");
}

}  // namespace

void writeMosaicDng(const QString &path, uint32_t w, uint32_t h, uint32_t top, uint32_t left,
                    uint32_t bottom, uint32_t right,
                    const std::function<void(dng::tiffwrite::Directory &)> &extra) {
  std::vector<uint16_t> pixels(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) pixels[size_t(y) * w + x] = uint16_t(8000 + 40 * x + 30 * y);
  writeFileBytes(path, mosaicDng(pixels, w, h, top, left, bottom, right, extra));
}

void writeMaskedMosaicDng(const QString &path, uint32_t w, uint32_t h, uint32_t mask_w, uint32_t mask_h) {
  std::vector<uint16_t> pixels(size_t(w) * h, 12000);
  std::vector<uint8_t> file = mosaicDng(pixels, w, h);
  // The zlib stream TIFF's deflate stores: qCompress's output without its 4-byte length.
  const QByteArray deflated = qCompress(QByteArray(int(size_t(mask_w) * mask_h), char(255)), 9).mid(4);
  // The deflated mask is appended at the current end of the file, so that end is its strip offset.
  const uint32_t strip = uint32_t(file.size());
  file.insert(file.end(), deflated.begin(), deflated.end());
  dng::tiffwrite::Directory mask;
  mask.setLongs(dng::tag::NewSubFileType, {dng::kSubFileTransparencyMask});
  mask.setLongs(dng::tag::ImageWidth, {mask_w});
  mask.setLongs(dng::tag::ImageLength, {mask_h});
  mask.setShorts(dng::tag::BitsPerSample, {8});
  mask.setShorts(dng::tag::Compression, {dng::kCompressionDeflate});
  mask.setShorts(dng::tag::PhotometricInterpretation, {dng::kPhotometricMask});
  mask.setLongs(dng::tag::StripOffsets, {strip});
  mask.setShorts(dng::tag::SamplesPerPixel, {1});
  mask.setLongs(dng::tag::RowsPerStrip, {mask_h});
  mask.setLongs(dng::tag::StripByteCounts, {uint32_t(deflated.size())});
  // The returned offset of the new directory is what IFD 0's next link must point to.
  const uint32_t at = mask.write(file);
  // Chain it after IFD 0.
  const uint32_t ifd0 = dng::loadU32(&file[4], dng::kLittleEndian);
  const uint32_t entries = dng::loadU16(&file[ifd0], dng::kLittleEndian);
  // An IFD is a 2-byte count, then 12 bytes per entry, then the next-IFD link: with 10 entries the
  // link is at ifd0 + 122.
  dng::storeUnsigned(&file[ifd0 + 2 + 12 * entries], at, 4, dng::kLittleEndian);
  writeFileBytes(path, file);
}
