#include "engine/renderjob.h"

#include "engine/framerecord.h"

#include <atomic>

namespace {
// Process-wide, never reset: ids are unique within one run of the program.
std::atomic<int32_t> job_counter{0};
}  // namespace

RenderJob::RenderJob() : id(job_counter.fetch_add(1)) {}

RenderJob::~RenderJob() {
  // Records first, in list order, then the strings.
  for (auto &record : dngs) record.reset();
  dngs.clear();
}

FrameRecord::~FrameRecord() {
  // The views point into the negative's memory: they go first.
  frame_stage2.release();
  frame_stage1.release();
  negative.reset();
}

void releaseFrameData(FrameRecord &record) {
  // The views point into the negative's memory: they go first.
  record.frame_stage2.release();
  record.frame_stage1.release();
  record.negative.reset();
  record.info = dng::Info();
}

cv::Mat imageView(dng::Image *image) {
  if (!image || image->isEmpty()) return cv::Mat();
  return cv::Mat(static_cast<int>(image->height()), static_cast<int>(image->width()), CV_16UC1,
                 image->data(), image->rowStep());
}
