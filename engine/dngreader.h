#pragma once

// A thread-pool task that reads one input frame into its record: converts a non-DNG raw file
// first, then reads the DNG up to its stage-1 image.

#include "engine/jobmemory.h"
#include "engine/renderjob.h"

#include <QObject>
#include <QRunnable>
#include <QSharedPointer>
#include <QString>

#include <memory>

struct FrameRecord;
class ReaderSignal;

class DngReader : public QObject, public QRunnable {
  Q_OBJECT

 public:
  // `job` is held for the reader's whole life, so a job the worker gave up on (load timeout,
  // shutdown) stays alive until its last reader has finished writing into its record. `limits`
  // judge the job from this frame's header before its pixels are read; `finished` is woken once
  // the reader has cleared its record's `busy`.
  DngReader(QSharedPointer<RenderJob> job, FrameRecord *record, int frame_index,
            const DngOptions &options, const QString &converter_path, int convert_wait_ms,
            const LoadLimits &limits = LoadLimits(), std::shared_ptr<ReaderSignal> finished = nullptr);
  ~DngReader() override;

  void run() override;

  // One conversion attempt into this frame's own conversion folder; on success `path` becomes
  // the converted file, on failure `conversion_error` says why in one line (the converter's own
  // last line when it said one).
  bool convertToDng(QString &path);

  FrameRecord *record;
  DngOptions options;
  QString converter_path;

 private:
  QString conversion_error;
  QSharedPointer<RenderJob> job;
  int frame_index;
  int convert_wait_ms;
  LoadLimits limits;
  std::shared_ptr<ReaderSignal> finished;
};

// Reads one DNG into the record (0 on success, else the DNG reading error code), header and
// pixels through one opening of the file. A job that `limits` refuse from the frame's header
// (its raw image, its other planes and the tag values it carries) fails as a bad format before
// any pixel is read.
int loadFrame(const std::wstring &path, FrameRecord &record, const DngOptions &options,
              const LoadLimits &limits = LoadLimits());

// Output size of a loaded frame's DNG, as the task tree shows it.
void frameOutputSize(const FrameRecord &record, int &width, int &height);

// Creates the private conversion folder when missing (mode 0700) and checks an existing one:
// it must be a real folder (not a symbolic link) owned by this user. Tightens the mode of our
// own folder. False, with the reason in `why`, when the folder must not be used.
bool preparePrivateFolder(const QString &path, QString *why);

// Holds the frame's conversion folder `folder` for this process until its conversions are
// cleared: a lock on its lock file, which tells the clean-up of any other Quorvel that the folder
// is in use (QuorvelHelper::clearTempDngFolder). False, with the reason in `why`, when it cannot
// be held.
bool holdConversionFolder(const QString &folder, QString *why);

// The conversion folder of one frame: machine tag (dng::machineTag), process id, job id and frame
// index.
QString frameConversionFolder(int job_id, int frame_index);

inline std::wstring toWString(const QString &s) { return s.toStdWString(); }
