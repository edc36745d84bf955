#pragma once

// The merge step's parts over the DNG layer and the pipeline.

#include "engine/framerecord.h"
#include "engine/renderjob.h"

#include "dng/reader.h"

#include <HalideBuffer.h>

#include <cstdint>
#include <memory>
#include <vector>

using FrameList = std::vector<std::unique_ptr<FrameRecord>>;

// How many of `frames` frames of width x height the pipeline can merge at once: all of them, or
// the first floor(2147483647 / (4 x W x H)); 0 when not even one fits or a frame is empty.
int mergeFrameCount(int64_t width, int64_t height, int frames);
// The merge step's count: mergeFrameCount, with a warning naming how many frames are merged of
// how many when the cap leaves some out.
int framesToMerge(int width, int height, int frames);

// Noise model of the pipeline from the reference negative: the defaults, then the ISO rule, and a
// valid noise profile overrides both.
void noiseModel(const dng::Negative &negative, float &a, float &b);

void buildStage2(dng::Host &host, dng::Info &info, dng::Negative &negative, const DngOptions &options);
void buildStage2All(FrameList &records, const DngOptions &options);
// Copies the frames' views (kind 1: frame_stage1, else frame_stage2) into the buffer planes.
// Every view must be at least the buffer's width and height.
void copyFramesToBuffer(const FrameList &records, Halide::Runtime::Buffer<uint16_t> &buffer, int kind);
// The pipeline call: reference plane 0, white level 65535, noise coefficients a and b, noise
// variance multiplier 8192. A failure logs the runtime's error text and returns false.
bool callMergeFreq(Halide::Runtime::Buffer<uint16_t> &input, float a, float b,
                   Halide::Runtime::Buffer<uint16_t> &output);
void storeMergedImage(dng::Host &host, dng::Negative &negative, int width, int height, const cv::Mat &merged);
void buildStage3(dng::Host &host, dng::Info &info, dng::Negative &negative, const DngOptions &options);

// A pipeline buffer of 16-bit samples whose memory is aligned to 128 bytes; throws
// std::bad_alloc when the memory cannot be had.
Halide::Runtime::Buffer<uint16_t> allocateBuffer(int width, int height, int frames = 0);
