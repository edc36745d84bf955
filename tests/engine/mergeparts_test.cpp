// The merge step's parts: the frame cap, the noise model, the copy into the pipeline's input and
// the frames' views.

#include "enginetest.h"

#include "burst.h"

#include "engine/dngreader.h"
#include "engine/mergestep.h"

#include "pipeline/noise_model.h"
#include "pipeline/pipeline_runtime.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

TEST(MergeParts, FrameCapKeepsThePipelineIndexWithin32Bits) {
  struct Case {
    int64_t w, h;
    int frames, expected;
  } cases[] = {
      {1888, 1182, 8, 8},
      {6000, 4000, 16, 16},
      {6000, 4000, 30, 22},
      {8256, 5504, 16, 11},
      {1, 1, 1, 1},
      {16383, 32768, 4, 1},  // 4 x W x H just below 2^31
      {16384, 32768, 4, 0},  // 4 x W x H = 2^31: would wrap
      {65536, 65536, 2, 0},  // W x H alone overflows 32 bits
      {2147483648, 2147483648, 1, 0},  // a header's W x H of 2^62: 4 x W x H wraps to 0
      {4294967295, 4294967295, 1, 0},  // W x H past 2^63
      {0, 1182, 3, 0},       // empty: would divide by zero
      {1888, 0, 3, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.frames);
    EXPECT_EQ(mergeFrameCount(c.w, c.h, c.frames), c.expected);
  }
}

TEST(MergeParts, FramesLeftOutByTheCapAreLogged) {
  LogCapture log;
  EXPECT_EQ(framesToMerge(6000, 4000, 32), 22);
  EXPECT_EQ(log.all(), QStringList{"[QuorvelHelper] merging 22 of 32 frames: at most 22 frames of 6000 x 4000 fit the merge"});
  EXPECT_EQ(framesToMerge(6000, 4000, 22), 22);
  EXPECT_EQ(framesToMerge(16384, 32768, 4), 0);  // refused, not capped: the step says why
  EXPECT_EQ(log.all().size(), 1);
}

TEST(MergeParts, NoiseModelFromIsoAndNoiseProfile) {
  struct Case {
    const char *name;
    std::vector<uint32_t> iso;
    std::vector<dng::NoiseFunc> profile;
    float a, b;
  } cases[] = {
      {"no iso", {}, {}, 1.87e-4f, 1.407005e-7f},
      {"iso 99", {99}, {}, 1.87e-4f, 1.407005e-7f},
      {"iso 100", {100}, {}, 9.35e-5f, 1.407005e-7f},
      {"iso 800", {800}, {}, 7.48e-4f, 1.407005e-7f},
      {"valid profile overrides the iso rule", {800}, {{2.5e-5, 3.25e-7}}, 2.5e-5f, 3.25e-7f},
      {"one function per colour plane: plane 0 is used", {100}, {{1e-5, 1e-7}, {2e-5, 2e-7}, {3e-5, 3e-7}}, 1e-5f, 1e-7f},
      {"invalid profile (scale 0) is ignored", {800}, {{0.0, 3.25e-7}}, 7.48e-4f, 1.407005e-7f},
      {"two functions for three colours is ignored", {800}, {{1e-5, 1e-7}, {2e-5, 2e-7}}, 7.48e-4f, 1.407005e-7f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dng::Negative negative;
    negative.exif().isoSpeedRatings = c.iso;
    negative.SetNoiseProfile(dng::NoiseProfile(c.profile));
    float a = 0, b = 0;
    noiseModel(negative, a, b);
    EXPECT_FLOAT_EQ(a, c.a);
    EXPECT_FLOAT_EQ(b, c.b);
  }
}

namespace {
// A record whose views cover the given pixel memory.
std::unique_ptr<FrameRecord> recordOver(cv::Mat stage1, cv::Mat stage2) {
  auto record = std::make_unique<FrameRecord>();
  record->frame_stage1 = stage1;
  record->frame_stage2 = stage2;
  return record;
}
cv::Mat ramp(int w, int h, int base) {
  cv::Mat m(h, w, CV_16UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.at<uint16_t>(y, x) = uint16_t(base + 100 * y + x);
  return m;
}
}  // namespace

TEST(MergeParts, CopyFillsOneAlignedPlanePerFrame) {
  FrameList records;
  records.push_back(recordOver(ramp(6, 4, 10000), ramp(6, 4, 0)));
  records.push_back(recordOver(ramp(6, 4, 20000), ramp(6, 4, 1000)));
  records.push_back(recordOver(ramp(6, 4, 30000), ramp(6, 4, 2000)));

  struct Case {
    int kind, planes, base, step;
  } cases[] = {{2, 3, 0, 1000}, {1, 3, 10000, 10000}, {2, 2, 0, 1000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << c.planes << " planes");
    Halide::Runtime::Buffer<uint16_t> buffer = allocateBuffer(6, 4, c.planes);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 128, 0u);
    EXPECT_EQ(buffer.dim(1).stride(), 6);
    EXPECT_EQ(buffer.dim(2).stride(), 24);
    copyFramesToBuffer(records, buffer, c.kind);
    for (int i = 0; i < c.planes; ++i)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(buffer(x, y, i), c.base + c.step * i + 100 * y + x);
  }

  // A frame smaller than the buffer is refused, never read past its end.
  records.push_back(recordOver(ramp(6, 3, 0), ramp(6, 3, 0)));
  Halide::Runtime::Buffer<uint16_t> buffer = allocateBuffer(6, 4, 4);
  EXPECT_THROW(copyFramesToBuffer(records, buffer, 2), std::length_error);
}

TEST(MergeParts, BuildingStage2LeavesNoViewOfTheFreedStage1Image) {
  QTemporaryDir dir;
  const QString path = dir.filePath("frame.dng");
  writeMosaicDng(path, 64, 48);
  FrameList records;
  records.push_back(std::make_unique<FrameRecord>());
  ASSERT_EQ(loadFrame(path.toStdWString(), *records[0], DngOptions()), 0);
  ASSERT_FALSE(records[0]->frame_stage1.empty());

  buildStage2All(records, DngOptions());
  EXPECT_EQ(records[0]->negative->Stage1Image(), nullptr);
  EXPECT_TRUE(records[0]->frame_stage1.empty());
  EXPECT_EQ(records[0]->frame_stage2.size(), cv::Size(64, 48));
  // A copy from stage 1 now finds no frame instead of reading freed memory.
  Halide::Runtime::Buffer<uint16_t> buffer = allocateBuffer(64, 48, 1);
  EXPECT_THROW(copyFramesToBuffer(records, buffer, 1), std::length_error);
}

TEST(MergeParts, StoringAMergedImageOfAnotherSizeIsRefused) {
  // The merged image must land in the negative's own pixels; a size mismatch would make the
  // copy allocate elsewhere and write nothing.
  dng::Negative negative;  // no stage-2 image at all
  dng::Host host;
  cv::Mat merged = ramp(6, 4, 0);
  EXPECT_THROW(storeMergedImage(host, negative, 6, 4, merged), std::length_error);
}

namespace {
QStringList messages;
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message) { messages << message; }
}  // namespace

TEST(MergeParts, APipelineFailureIsLoggedWithTheRuntimesText) {
  pipeline::installErrorHandler();
  messages.clear();
  const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
  // Frames of one pixel are refused by the pipeline.
  Halide::Runtime::Buffer<uint16_t> input = allocateBuffer(1, 1, 2);
  Halide::Runtime::Buffer<uint16_t> output = allocateBuffer(1, 1);
  const bool merged = callMergeFreq(input, kDefaultNoiseA, kDefaultNoiseB, output);
  qInstallMessageHandler(previous);
  EXPECT_FALSE(merged);
  ASSERT_EQ(messages.size(), 1);
  const QString runtime_text = QString::fromStdString(pipeline::lastError());
  EXPECT_FALSE(runtime_text.isEmpty());
  EXPECT_TRUE(messages[0].contains(runtime_text)) << messages[0].toStdString();
}
