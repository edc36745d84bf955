// The merge step: linearise every frame, copy the frames into the pipeline's input, merge them
// and store the result as the reference frame's raw image.

#include "engine/mergestep.h"

#include "engine/quorvelhelper.h"

#include "dng/parallel.h"
#include "dng/reader.h"
#include "dng/timer.h"
#include "dng/exception.h"
#include "dng/stage3.h"
#include "dng/write.h"
#include "merge_freq.h"
#include "pipeline/noise_model.h"
#include "pipeline/pipeline_runtime.h"

#include <QDebug>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace {
// The white level handed to merge_freq: the top of the 16-bit range that the buffers hold.
const float kWhiteLevel = 65535.0f;
const float kNoiseVarianceMultiplier = 8192.0f;

// Allocator handed to Buffer::allocate together with std::free: a failed malloc becomes
// std::bad_alloc, which mergeFrames catches and reports as out of memory.
void *allocateOrThrow(size_t size) {
  void *p = std::malloc(size);
  if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  // Large buffers are marked for huge pages where the system offers them: the first touch of
  // fresh memory then maps 2 MiB at once instead of 4 KiB. The hint covers the whole pages inside
  // the block only, and the block is not enlarged, so no more memory is resident than before.
  constexpr size_t kHugePage = size_t(2) << 20;
  // Only blocks of at least 4 MiB are advised. begin rounds the start up to a page and end rounds
  // the block's end down, so p = 0x1010 with 4096-byte pages and size 0x400000 gives begin 0x2000
  // and end 0x401000.
  if (size >= 2 * kHugePage) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) / page * page;
    if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
  }
#endif
  return p;
}
}  // namespace

// A frames value of 0 or less gives a two-dimensional width x height buffer, as for the merge's
// output. Otherwise frames becomes the third dimension, which copyFramesToBuffer reads as the
// plane count.
Halide::Runtime::Buffer<uint16_t> allocateBuffer(int width, int height, int frames) {
  Halide::Runtime::Buffer<uint16_t> buffer =
      frames > 0 ? Halide::Runtime::Buffer<uint16_t>(nullptr, width, height, frames)
                 : Halide::Runtime::Buffer<uint16_t>(nullptr, width, height);
  buffer.allocate(allocateOrThrow, std::free);
  return buffer;
}

int mergeFrameCount(int64_t width, int64_t height, int frames) {
  // The pipeline indexes 4 x W x H x N in 32 bits. A header's 32-bit width and height could make
  // W x H itself overflow 64 bits, so each is bounded first.
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return 0;
  const int64_t plane = width * height;
  if (4 * plane > INT32_MAX) return 0;
  // Worked: 4000 x 3000 gives a plane of 12,000,000 and 4 x plane = 48,000,000, so cap = 44. Ten
  // frames stay ten, and sixty are cut to 44.
  const int64_t cap = INT32_MAX / (4 * plane);
  return static_cast<int>(std::min<int64_t>(cap, frames));
}

int framesToMerge(int width, int height, int frames) {
  const int n = mergeFrameCount(width, height, frames);
  if (n > 0 && n < frames)
    qWarning("[QuorvelHelper] merging %d of %d frames: at most %d frames of %d x %d fit the merge", n,
             frames, n, width, height);
  return n;
}

void noiseModel(const dng::Negative &negative, float &a, float &b) {
  a = kDefaultNoiseA;
  b = kDefaultNoiseB;
  const uint32_t iso = negative.exif().ISOSpeed();
  qDebug() << "iso =" << iso;
  // From ISO 100 up, a scales by ISO / 200: ISO 400 doubles the default and ISO 100 halves it.
  // Below 100 the default stays.
  if (iso >= 100) a = (static_cast<float>(iso) / 200.0f) * kDefaultNoiseA;
  const dng::NoiseProfile &profile = negative.noiseProfile();
  // A profile valid for this negative replaces both values with the scale and offset of its
  // function 0, whatever the ISO rule gave.
  if (profile.IsValidForNegative(negative)) {
    const dng::NoiseProfile copy = profile;
    const dng::NoiseFunc function = copy.NoiseFunction(0);
    a = static_cast<float>(function.Scale());
    b = static_cast<float>(function.Offset());
  }
}

void buildStage2(dng::Host &host, dng::Info &, dng::Negative &negative, const DngOptions &options) {
  negative.SynchronizeMetadata();
  if (options.four_color_bayer) negative.SetFourColorBayer();
  std::printf("Build stage 2 image\n");
  dng::Timer timer("Linearization time");
  negative.BuildStage2Image(host, dng::kRawImageStagePostOpcode2);
}

void buildStage2All(FrameList &records, const DngOptions &options) {
  for (auto &record : records) {
    // Building stage 2 frees the stage-1 image: its view goes first, so that nothing can read
    // through it, even when the build fails half-way.
    record->frame_stage1.release();
    buildStage2(record->host, record->info, *record->negative, options);
    // The stage-2 view is set only after the build returns. A build that throws leaves the loop,
    // so later frames are not built at all.
    record->frame_stage2 = imageView(record->negative->Stage2Image());
  }
}

void copyFramesToBuffer(const FrameList &records, Halide::Runtime::Buffer<uint16_t> &buffer, int kind) {
  const int frames = buffer.dimensions() < 3 ? 1 : buffer.dim(2).extent();
  // Only the first n records are copied, one per buffer plane; this is how the cap of
  // framesToMerge leaves the later frames out.
  const int n = std::min<int>(frames, static_cast<int>(records.size()));
  const int width = buffer.dim(0).extent(), height = buffer.dim(1).extent();
  for (int i = 0; i < n; ++i) {
    const cv::Mat &view = kind == 1 ? records[i]->frame_stage1 : records[i]->frame_stage2;
    // Every view is checked before any row is copied, so a short frame throws with the buffer
    // untouched. Larger views are cropped to their top-left width x height.
    if (view.cols < width || view.rows < height) throw std::length_error("frame smaller than the buffer");
  }
  // All rows of all frames at once, over the processors.
  const size_t rows = static_cast<size_t>(n) * static_cast<size_t>(std::max(height, 0));
  dng::parallelFor(rows, 64, [&](size_t first, size_t last) {
    for (size_t r = first; r < last; ++r) {
      // Row r maps to frame r / height and row r % height: with height 3000, r = 6005 is row 5 of
      // frame 2.
      const int i = static_cast<int>(r / static_cast<size_t>(height)), y = static_cast<int>(r % static_cast<size_t>(height));
      const cv::Mat &view = kind == 1 ? records[i]->frame_stage1 : records[i]->frame_stage2;
      // Strides, not widths, place each row, so the buffer's own layout is kept. The source row
      // comes from view.ptr, which follows the Mat's step.
      uint16_t *plane = buffer.data() + (buffer.dimensions() < 3 ? 0 : static_cast<size_t>(i) * buffer.dim(2).stride());
      std::memcpy(plane + static_cast<size_t>(y) * buffer.dim(1).stride(), view.ptr<uint16_t>(y),
                  static_cast<size_t>(width) * sizeof(uint16_t));
    }
  });
  // Marks the host memory as changed, since it was written through data() rather than through the
  // buffer.
  buffer.set_host_dirty();
}

bool callMergeFreq(Halide::Runtime::Buffer<uint16_t> &input, float a, float b,
                   Halide::Runtime::Buffer<uint16_t> &output) {
  int result = 0;
  {
    dng::Timer timer("merge raw");
    // Cleared first, so that the error text logged below belongs to this call.
    pipeline::clearLastError();
    result = merge_freq(input.raw_buffer(), 0, kWhiteLevel, a, b, kNoiseVarianceMultiplier,
                        output.raw_buffer());
  }
  if (result != 0) {
    qWarning("[ERROR] merge_freq failed with %d: %s", result, pipeline::lastError().c_str());
    return false;
  }
  return true;
}

void storeMergedImage(dng::Host &, dng::Negative &negative, int width, int height, const cv::Mat &merged) {
  cv::Mat stage2 = imageView(negative.Stage2Image());
  // copyTo would quietly allocate new memory for a view of another size or type.
  if (stage2.cols != width || stage2.rows != height || merged.size() != stage2.size() ||
      merged.type() != stage2.type())
    throw std::length_error("merged image does not match the reference frame");
  // The size and type check above makes copyTo write into the negative's own stage-2 memory.
  // RefreshRawImageFromStage2 then carries that memory back into the raw image.
  merged.copyTo(stage2);
  negative.RefreshRawImageFromStage2();
}

void buildStage3(dng::Host &host, dng::Info &, dng::Negative &negative, const DngOptions &options) {
  std::printf("Build stage 3 image\n");
  {
    dng::Timer timer("Interpolate time");
    dng::BuildStage3Image(host, negative, options.mosaic_plane);
  }
  // A proxy is made only when proxy_dng_size is not 0. Transparency is flattened only when the
  // negative reports the need, after interpolation and any proxy.
  if (options.proxy_dng_size != 0) {
    dng::Timer timer("ConvertToProxy time");
    dng::ImageWriter writer;
    dng::ConvertToProxy(host, negative, writer, options.proxy_dng_size, 0);
  }
  if (negative.NeedFlattenTransparency(host)) {
    dng::Timer timer("FlattenTransparency time");
    negative.FlattenTransparency(host);
  }
}

bool QuorvelHelper::mergeFrames(RenderJob &job, QString &message) {
  message = tr("merge dng failed");
  if (job.in_fns.isEmpty()) {
    message += tr(": no input file");
    return false;
  }
  if (job.dngs.size() != static_cast<size_t>(job.in_fns.size())) {
    message += tr(": file number mismatch");
    return false;
  }
  try {
    // Every frame is linearised, including those the cap will leave out of the merge.
    buildStage2All(job.dngs, job.dng_options);
    qDebug().noquote() << QString(50, '-');

    const int frames = static_cast<int>(job.dngs.size());
    // The reference index is clamped into range: 7 with five frames becomes 4, and -1 becomes 0.
    if (job.ref_index > frames - 1) job.ref_index = frames - 1;
    if (job.ref_index < 0) job.ref_index = 0;
    FrameRecord &ref = *job.dngs[job.ref_index];
    qDebug().noquote() << "reference image:" << job.in_fns.value(job.ref_index);

    int32_t w = 0, h = 0;
    // The reference's stage-2 size sets both buffers, and each merged frame must match it exactly
    // below.
    dng::stageImageSize(*ref.negative, 2, w, h);
    const int n = framesToMerge(w, h, frames);
    if (n <= 0) {
      qDebug("[ERROR] stage 2 size %d x %d cannot be merged", w, h);
      message += tr(": the frames are too large or empty");
      return false;
    }
    for (int i = 0; i < n; ++i) {
      const dng::Image *image = job.dngs[i]->negative->Stage2Image();
      if (!image || image->planes() != 1) {
        qDebug("[ERROR] frame %d is not one plane of 16-bit samples", i);
        message += tr(": the raw data is not one plane of 16-bit samples");
        return false;
      }
      const cv::Mat &view = job.dngs[i]->frame_stage2;
      if (view.cols != w || view.rows != h) {
        qDebug("[ERROR] frame %d stage 2 size %d x %d differs from the reference's %d x %d", i,
               view.cols, view.rows, w, h);
        message += tr(": the frames' active areas differ in size");
        return false;
      }
    }

    float a = 0, b = 0;
    noiseModel(*ref.negative, a, b);
    qDebug().nospace() << "reference noise profile A = " << a << ", b = " << b;
    qDebug() << "reference white level" << 65535;

    qDebug() << "copy data" << w << "x" << h << "x" << n;
    Halide::Runtime::Buffer<uint16_t> input = allocateBuffer(w, h, n);
    copyFramesToBuffer(job.dngs, input, 2);

    qDebug() << "merge raw ...";
    Halide::Runtime::Buffer<uint16_t> output = allocateBuffer(w, h);
    if (!callMergeFreq(input, a, b, output)) return false;
    qDebug() << "[done]";
    std::printf("--------------------------------------------------\n");

    // Freeing the input before the stage-2 store and stage 3 lowers the step's peak by the w x h x
    // n copy.
    input = Halide::Runtime::Buffer<uint16_t>();  // the frames' copy is no longer needed
    // merged wraps the output's memory without copying; output stays in scope until after
    // storeMergedImage.
    const cv::Mat merged(h, w, CV_16UC1, output.data(), static_cast<size_t>(w) * sizeof(uint16_t));
    storeMergedImage(ref.host, *ref.negative, w, h, merged);
    buildStage3(ref.host, ref.info, *ref.negative, job.dng_options);
    return true;
  } catch (const dng::Exception &e) {
    qDebug("[ERROR] merge: %s (%d)", e.what(), e.code());
  } catch (const std::bad_alloc &) {
    qDebug("[ERROR] merge: out of memory");
  } catch (const std::exception &e) {
    qDebug("[ERROR] merge: %s", e.what());
  } catch (...) {
    qDebug("[ERROR] merge: unknown error");
  }
  return false;
}
