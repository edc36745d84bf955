#include "burst.h"

#include "dng/host.h"
#include "dng/info.h"
#include "dng/negative.h"
#include "dng/reader.h"
#include "dng/write.h"

#include <QDir>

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
  const std::vector<uint16_t> original(stage2.data(), stage2.data() + stage2.rowSamples() * stage2.height());
  const int w = int(stage2.width()), h = int(stage2.height());

  std::mt19937 random(20261217);
  std::normal_distribution<double> normal(0.0, 1.0);
  const double a = 1.87e-4, b = 1.407005e-7;
  QStringList paths;
  for (int i = 0; i < count; ++i) {
    const int dx = 2 * i, dy = (2 * i) % 6;
    for (int y = 0; y < h; ++y) {
      uint16_t *row = stage2.row(uint32_t(y));
      const int sy = std::min(std::max(y + dy, 0), h - 1) & ~1 | (y & 1);
      for (int x = 0; x < w; ++x) {
        const int sx = std::min(std::max(x + dx, 0), w - 1) & ~1 | (x & 1);
        const double s = original[size_t(std::min(sy, h - 1)) * w + std::min(sx, w - 1)] / 65535.0;
        const double v = (s + std::sqrt(a * s + b) * normal(random)) * 65535.0;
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
