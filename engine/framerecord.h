#pragma once

// One input frame of a render job, known only to the engine. A record is created by the load
// step, filled by exactly one DngReader at a time and read by the worker once `busy` is clear.

#include <opencv2/core.hpp>

#include <atomic>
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
  // Views over the negative's stage images (CV_16UC1, rows of exactly width samples). They never
  // own pixels.
  cv::Mat frame_stage1;
  cv::Mat frame_stage2;
};
