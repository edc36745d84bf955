#pragma once

// Render job records: one task of the task tree turned into work for the engine.
//
// The window builds a RenderJob per task, fills out_dir, out_fn and in_fns and hands a list of
// shared pointers to QuorvelHelper::startJobs; it never changes the job again afterwards. The
// worker owns every other field. Frame records hold the DNG objects of one input and are only
// known to the engine (engine/framerecord.h).

#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "dng/reader.h"

#include <cstdint>
#include <memory>
#include <vector>

struct FrameRecord;

enum class JobState : int32_t {
  New = 0,      // built by the window, not started
  Loading = 1,  // the load step is running
  Loaded = 2,   // all frames read and of one size; the merge step is next
  Merging = 3,  // the merge and write steps are running
  Done = 4,     // the output file has been written
  Failed = 5,   // no input, no output folder, load, size, merge or write failure
};

// Options of the DNG read and build steps, as the DNG layer takes them: preferred, minimum and
// maximum size (0), four-colour Bayer (false), mosaic plane (-1), proxy size (0). Every job and
// every resolution probe uses these defaults.
using DngOptions = dng::DngOptions;

struct RenderJob {
  // Takes the next value of the process-wide job counter (0 for the first job ever built).
  RenderJob();
  ~RenderJob();
  RenderJob(const RenderJob &) = delete;
  RenderJob &operator=(const RenderJob &) = delete;

  int32_t id;
  JobState state = JobState::New;
  QString out_dir;   // output folder as the user typed or chose it
  QString out_fn;    // task name followed by ".dng"
  QStringList in_fns;  // input paths in tree order; the first is frame 0
  DngOptions dng_options;
  int32_t ref_index = 0;  // reference frame in dngs; clamped by the merge step
  // One record per entry of in_fns, created once by the load step before any reader starts and
  // never resized afterwards: readers keep pointers to their records, so a record never moves.
  std::vector<std::unique_ptr<FrameRecord>> dngs;
};

using RenderJobPtr = QSharedPointer<RenderJob>;

Q_DECLARE_METATYPE(RenderJobPtr)
