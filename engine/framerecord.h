#pragma once

// One input frame of a render job, known only to the engine. A record is created by the load
// step, filled by exactly one DngReader at a time and read by the worker once `busy` is clear.

#include "dng/host.h"
#include "dng/info.h"
#include "dng/negative.h"

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <opencv2/core.hpp>

#include <atomic>
#include <memory>
#include <string>

struct FrameRecord {
  FrameRecord() = default;
  ~FrameRecord();
  FrameRecord(const FrameRecord &) = delete;
  FrameRecord &operator=(const FrameRecord &) = delete;

  std::wstring path;  // the input; after a conversion the converted DNG
  // Set by the worker before the reader is queued, cleared by the reader as its last access
  // (release); the worker reads it with acquire and touches nothing else while it is set.
  std::atomic_bool busy{false};
  dng::Host host;
  dng::Info info;
  std::unique_ptr<dng::Negative> negative;
  // Views over the negative's stage images (CV_16UC1, rows of exactly width samples). They never
  // own pixels. frame_stage1 is set once the frame is read and emptied when stage 2 is built,
  // which frees the stage-1 image.
  cv::Mat frame_stage1;
  cv::Mat frame_stage2;
  // Why the frame was not loaded (empty once it is), written by its reader before it clears
  // `busy`; the size check names it in the log.
  QString load_error;
  // Set by the worker when it gives up on the load (timeout or shutdown): the reader stops its
  // conversion at once, kills the converter and reads nothing more.
  std::atomic_bool abandoned{false};
};

// How readers tell the load step's wait that one of them has cleared `busy`, so that the wait ends
// at once instead of at its next look. The worker and every reader it starts share one; a reader
// that outlives its job (or the worker) keeps it alive.
class ReaderSignal {
 public:
  // Ends a wait in progress; after a reader has cleared `busy`, or when the worker must stop.
  void wake();
  // How many wakes there have been.
  uint64_t wakes() const;
  // Waits until there have been more than `seen` wakes, at most `ms` milliseconds.
  void waitPast(uint64_t seen, int ms);

 private:
  mutable QMutex mutex;
  QWaitCondition woken;
  uint64_t count = 0;
};

// Frees what a record holds of its frame (the views, the negative with its images, the parsed
// header with its tag values), keeping its path and why it did not load. Only for a record no
// reader is at work on.
void releaseFrameData(FrameRecord &record);

// A CV_16UC1 view over a single-plane stage image; empty when there is none.
cv::Mat imageView(dng::Image *image);
