#pragma once

// Whether a render job can run at all, judged from one frame's header before any pixel is
// decoded: the merge must fit the pipeline's buffers, and the job's peak memory what the system
// can give. All frames of a job have one size, so any frame's header judges the whole job.

#include <QString>

#include <cstdint>
#include <functional>

namespace dng {
class Info;
struct Ifd;
}

// The memory the system can give now, and where the figure comes from ("MemAvailable", or the
// control group whose limit is lower). Negative bytes: not known, and no job is refused for it.
struct AvailableMemory {
  int64_t bytes = -1;
  QString source;
};

// A seam for the tests: where the worker learns the available memory.
using MemorySource = std::function<AvailableMemory()>;

// MemAvailable of /proc/meminfo, or the room left under the memory limit of the process's control
// group (v2 memory.max and memory.current, v1 memory.limit_in_bytes and memory.usage_in_bytes, each
// less the inactive file cache, which the kernel reclaims) where that is lower, at any level up to
// the hierarchy's root. `root` prefixes every path read (tests give a folder of their own).
AvailableMemory systemAvailableMemory(const QString &root = QStringLiteral("/"));

// What the load step knows of a job before its frames are read.
struct LoadLimits {
  int frames = 1;             // inputs of the job
  AvailableMemory available;  // sampled once, before the first reader starts
};

// What one frame holds besides its raw image, known from its header before any pixel is read:
// the other image planes the reader expands (the transparency mask), the tag values it carries to
// the output (private data, the EXIF directory and maker notes, opcode lists, the XMP packet), of
// which the parsed header, the frame's negative and the write each make copies, and the XMP
// packet that the toolkit parses, into many times its size.
struct FrameExtras {
  int64_t plane_bytes = 0;    // samples of the expanded planes, as read
  int64_t carried_bytes = 0;  // tag values of every directory, as stored
  int64_t xmp_bytes = 0;      // the XMP packet, when it keeps the limits that let it be parsed
};
FrameExtras frameExtras(const dng::Info &info);

// The peak memory of a job: every frame's raw image (whose memory becomes its stage-2 image) and
// the stage-2 copy it keeps for writing, the pipeline's input of `merged` frames and its output,
// and the temporaries the merge holds at most; then every frame's `extras` as each is held (a
// mask and the copy kept for writing, the reference frame's refreshed copy; the carried values
// of the read and of the negative, and the reference frame's while it is written; the parsed XMP
// packet of each frame's read, whose readers run at once, and of the one frame at a time whose
// packet is brought in line before the merge). Raw images of raw_width x raw_height, stage-2
// images of width x height.
int64_t jobPeakBytes(int64_t raw_width, int64_t raw_height, int64_t width, int64_t height, int frames,
                     int merged, const FrameExtras &extras = FrameExtras());

// How much of the available memory a job may take: nine tenths. The rest is kept for the other
// programs, whose use grows while a long job runs, and for the estimate's error (a few percent):
// a job estimated at 97 % of MemAvailable was killed by the kernel when others grew meanwhile.
int64_t jobMemoryAllowed(int64_t available);

// Why the job cannot run, from the header of one of its frames (its main raw directory and what
// else the frame holds); empty when it can.
QString jobRefusal(const dng::Ifd &raw, const LoadLimits &limits, const FrameExtras &extras = FrameExtras());
// The same from a parsed file: its main raw directory and its extras.
QString jobRefusal(const dng::Info &info, const LoadLimits &limits);
