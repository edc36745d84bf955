// The merged DNG checked from outside the engine: its mosaic as LibRaw decodes it against
// merge_freq called directly on the same frames, its previews, and a burst of another camera's
// raw files going through our converter program.

#include "burst.h"
#include "enginetest.h"

#include "dng/tiff.h"
#include "engine/framerecord.h"
#include "merge_freq.h"
#include "pipeline/noise_model.h"

#include <HalideBuffer.h>
#include <libraw/libraw.h>
#include <tiffio.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct Mosaic {
  int width = 0, height = 0;
  float iso = 0;
  std::vector<uint16_t> pixels;
};

// The raw mosaic of a DNG as LibRaw decodes it (no scaling, no demosaic).
Mosaic decodeRaw(const QString &path) {
  Mosaic m;
  auto raw = std::make_unique<LibRaw>();
  if (raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS ||
      !raw->imgdata.rawdata.raw_image)
    return m;
  const auto &s = raw->imgdata.sizes;
  m.width = s.raw_width;
  m.height = s.raw_height;
  m.iso = raw->imgdata.other.iso_speed;
  m.pixels.resize(size_t(m.width) * m.height);
  for (int y = 0; y < m.height; ++y)
    std::copy_n(raw->imgdata.rawdata.raw_image + size_t(y) * (s.raw_pitch / 2), m.width,
                m.pixels.begin() + size_t(y) * m.width);
  return m;
}

struct PreviewSizes {
  uint32_t thumbnail_w = 0, thumbnail_h = 0;
  uint32_t preview_w = 0, preview_h = 0, preview_compression = 0;
};

// IFD 0 holds the thumbnail; a SubIFD of new-subfile-type 1 the preview.
PreviewSizes previews(const QString &path) {
  PreviewSizes p;
  TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
  if (!tif) return p;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.thumbnail_w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.thumbnail_h);
  uint16_t count = 0;
  uint64_t *offsets = nullptr;
  std::vector<uint64_t> subs;
  if (TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets)) subs.assign(offsets, offsets + count);
  for (uint64_t offset : subs) {
    if (!TIFFSetSubDirectory(tif, offset)) continue;
    uint32_t type = 0, w = 0, h = 0;
    uint16_t compression = 0;
    TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    if (type == dng::kSubFilePreview) {
      p.preview_w = w;
      p.preview_h = h;
      p.preview_compression = compression;
    }
  }
  TIFFClose(tif);
  return p;
}

}  // namespace

TEST(MergedDng, MosaicEqualsThePipelineOnTheSameFramesAndPreviewsHaveTheirSizes) {
  QTemporaryDir work;
  const QStringList frames = makeBurst(work.path(), 3);

  WorkerRun run;
  auto job = makeJob(work.filePath("out"), "merged.dng", frames);
  run.helper->startJobs({job});
  const QStringList events = run.waitFor(7);
  ASSERT_EQ(events.mid(events.size() - 2), (QStringList{"progress -1 0 100 100", "ended"}));

  // The same frames, decoded by LibRaw, merged by the pipeline directly.
  std::vector<Mosaic> inputs;
  for (const QString &f : frames) inputs.push_back(decodeRaw(f));
  const int w = inputs[0].width, h = inputs[0].height;
  ASSERT_GT(w, 0);
  Halide::Runtime::Buffer<uint16_t> input(w, h, int(frames.size()));
  for (int i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(inputs[i].width, w);
    ASSERT_EQ(inputs[i].height, h);
    std::copy(inputs[i].pixels.begin(), inputs[i].pixels.end(), &input(0, 0, i));
  }
  // The sample carries no noise profile: the ISO rule gives the signal-dependent coefficient.
  const float iso = inputs[0].iso;
  const float a = iso >= 100 ? (iso / 200.0f) * kDefaultNoiseA : kDefaultNoiseA;
  Halide::Runtime::Buffer<uint16_t> expected(w, h);
  ASSERT_EQ(merge_freq(input.raw_buffer(), 0, 65535.0f, a, kDefaultNoiseB, 8192.0f, expected.raw_buffer()), 0);

  const QString output = QDir(job->out_dir).filePath(job->out_fn);
  const Mosaic merged = decodeRaw(output);
  ASSERT_EQ(merged.width, w);
  ASSERT_EQ(merged.height, h);
  size_t differing = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (merged.pixels[size_t(y) * w + x] != expected(x, y)) ++differing;
  EXPECT_EQ(differing, 0u);
  // And the merge did something: the result is not the reference frame.
  EXPECT_NE(merged.pixels, inputs[0].pixels);

  const PreviewSizes p = previews(output);
  EXPECT_EQ(std::max(p.thumbnail_w, p.thumbnail_h), 256u);
  EXPECT_EQ(std::max(p.preview_w, p.preview_h), 1024u);
  EXPECT_EQ(p.preview_compression, dng::kCompressionJPEG);
  // The aspect ratio of the picture is kept.
  EXPECT_NEAR(double(p.preview_w) / p.preview_h, double(p.thumbnail_w) / p.thumbnail_h, 0.02);
}

TEST(MergedDng, RawFilesOfAnotherCameraGoThroughOurConverter) {
  const QString converter = QStringLiteral(QUORVEL_BIN_DIR) + "/quorvel-dng-converter";
  if (!QFileInfo(converter).isExecutable()) GTEST_SKIP() << "the converter program is not built";
  QTemporaryDir work;
  QStringList frames;
  for (const char *name : {"kodak-dc50-chart-DC0010S.KDC", "kodak-dc50-chart-DC0011M.KDC"}) {
    const QString copy = work.filePath(name);
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVEL_TEST_DATA_DIR) + "/raw/" + name, copy));
    frames << copy;
  }
  WorkerRun run;
  run.helper->converter_path = converter;
  auto job = makeJob(work.filePath("out"), "kodak.dng", frames);
  run.helper->startJobs({job});
  const QStringList events = run.waitFor(7, 120000);
  ASSERT_EQ(events.size(), 7);
  EXPECT_EQ(events[1], "resolution 0 [768x512,768x512]");
  EXPECT_EQ(events.mid(5), (QStringList{"progress -1 0 100 100", "ended"}));
  const Mosaic merged = decodeRaw(QDir(job->out_dir).filePath(job->out_fn));
  EXPECT_GT(merged.width, 0);
  // The converted frames came from the private conversion folder, one folder per frame.
  ASSERT_EQ(job->dngs.size(), 2u);
  EXPECT_TRUE(QString::fromStdWString(job->dngs[0]->path).startsWith(QuorvelHelper::tempDngFolder().absolutePath()));
}
