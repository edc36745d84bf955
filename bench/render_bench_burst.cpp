// render_bench_burst <folder> <count> [width height] [--xmp SHAPE]
//
// Writes a burst for render_bench: <count> lossless-JPEG DNG frames of width x height
// (6000 x 4000 by default) named frame-<i>.dng in <folder> (created when missing), made from the Canon sample frame scaled up by
// whole 2 x 2 Bayer cells, each frame shifted by an even number of pixels and with noise of the
// noise model added. Prints the paths. With --xmp, each frame carries an XMP packet at the
// reader's limits of that shape (deep_and_wide, seq_of_items, structs_at_the_limit or
// alt_with_languages, as the tests build them), as it was built.

#include "tests/engine/burst.h"

#include "dng/exception.h"
#include "dng/host.h"
#include "dng/info.h"
#include "dng/negative.h"
#include "dng/reader.h"
#include "dng/stream.h"
#include "dng/write.h"
#include "dng/xmp.h"
#include "fixture_dng.h"
#include "pipeline/noise_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string xmp;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--xmp") {
      for (const auto &[shape, name] : fixture::xmpShapes())
        if (args[i + 1] == name) xmp = fixture::xmpAtTheLimits(shape, dng::kXmpMaxBytes);
      if (xmp.empty()) {
        std::fprintf(stderr, "unknown XMP shape %s\n", args[i + 1].c_str());
        return 2;
      }
      args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
      break;
    }
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: render_bench_burst <folder> <count> [width height] [--xmp SHAPE]\n");
    return 2;
  }
  const std::string folder = args[0];
  const int count = std::atoi(args[1].c_str());
  const uint32_t w = args.size() > 3 ? uint32_t(std::atoi(args[2].c_str())) & ~1u : 6000;
  const uint32_t h = args.size() > 3 ? uint32_t(std::atoi(args[3].c_str())) & ~1u : 4000;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }

  // The sample's linear mosaic.
  dng::Host host;
  dng::Info info;
  std::unique_ptr<dng::Negative> sample;
  if (dng::readNegativeFromFile(canonSample().toStdWString(), host, info, sample, dng::DngOptions()) != 0) {
    std::fprintf(stderr, "cannot read %s\n", canonSample().toLocal8Bit().constData());
    return 1;
  }
  sample->SynchronizeMetadata();
  sample->BuildStage2Image(host, dng::kRawImageStagePostOpcode2);
  const dng::Image &s = *sample->Stage2Image();
  const uint32_t sw = s.width() / 2, sh = s.height() / 2;  // in Bayer cells

  std::mt19937 random(24);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const float a = kDefaultNoiseA, b = kDefaultNoiseB;
  std::vector<uint16_t> pixels(size_t(w) * h);
  for (int i = 0; i < count; ++i) {
    const int shift = 2 * (i % 5);
    for (uint32_t y = 0; y < h; ++y) {
      const uint32_t cy = std::min<uint32_t>((y + shift) / 2 * sh / (h / 2), sh - 1);
      const uint16_t *row = s.row(2 * cy + (y & 1));
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t cx = std::min<uint32_t>((x + shift) / 2 * sw / (w / 2), sw - 1);
        const float v = row[2 * cx + (x & 1)] / 65535.0f;
        const float noisy = (v + std::sqrt(a * v + b) * normal(random)) * 65535.0f;
        pixels[size_t(y) * w + x] = uint16_t(std::clamp(noisy, 0.0f, 65535.0f));
      }
    }
    dng::Host frame_host;
    dng::Info frame_info;
    std::unique_ptr<dng::Negative> negative;
    dng::MemoryStream stream(mosaicDng(pixels, w, h), "frame");
    if (dng::readNegative(stream, frame_host, frame_info, negative, dng::DngOptions()) != 0) return 1;
    negative->SynchronizeMetadata();
    if (!xmp.empty()) negative->setXmpPacket(std::vector<uint8_t>(xmp.begin(), xmp.end()));
    negative->BuildStage2Image(frame_host, dng::kRawImageStagePostOpcode2);
    const std::string path = folder + "/frame-" + std::to_string(i) + ".dng";
    try {
      dng::AtomicFileOutputStream out(path);
      dng::ImageWriter().WriteDNG(frame_host, out, *negative, nullptr);
      out.Commit();
    } catch (const dng::Exception &e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
