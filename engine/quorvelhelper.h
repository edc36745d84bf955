#pragma once

// The render worker. The window creates one QuorvelHelper, moves it to a thread of its own and
// hands it batches of render jobs; the worker runs them one step per queued call of process()
// (load and size check, then merge and write) and reports through three queued signals.

#include "engine/jobmemory.h"
#include "engine/renderjob.h"

#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <memory>

class ReaderSignal;

class QuorvelHelper : public QObject {
  Q_OBJECT

 public:
  explicit QuorvelHelper(QObject *parent = nullptr);
  ~QuorvelHelper() override;

  // Path of the raw-to-DNG converter program. The window assigns it on the GUI thread while no
  // run is in progress, right before startJobs.
  QString converter_path;

  // Our own converter program beside the running program (build/bin/quorvel-dng-converter).
  static QString defaultConverterPath();

  // GUI thread, only while no run is in progress: clears the cancel request, makes `list` the
  // job list and the batch, and queues process().
  void startJobs(QList<QSharedPointer<RenderJob>> list);

  // GUI thread: requests a cancel, seen at the start of the next step.
  void cancel();

  // Clean stop for program shutdown, called on the GUI thread (never on the worker's thread).
  // Requests a cancel, makes a running load step give up its wait at once, lets the running
  // step end (a merge in progress cannot be interrupted and runs to its end, with its write),
  // then quits the worker's thread and waits for it (at most `msecs`, -1 for no limit). Readers still converting go on in the thread pool; each holds its job alive until it
  // has finished, so abandoning them is safe. Returns false when the thread did not end in time.
  // The worker takes no further work after this call.
  bool stopAndWait(int msecs = -1);

  // Per-user private folder for converted frames, in the per-user cache on disk
  // ($XDG_CACHE_HOME/Brenik.Quorvel, else ~/.cache/Brenik.Quorvel): only names, no file system
  // access.
  static QDir tempDngFolder();
  // Exit clean-up: deletes the converted frames ("*.dng") of this process's per-frame
  // sub-folders and of those whose Quorvel no longer runs (its lock on the folder is free,
  // whatever container it ran in), and any loose in the folder itself; never fails. Another
  // Quorvel that still runs keeps its own, and so does any Quorvel of another machine sharing the
  // folder. The window calls it at exit.
  static void clearTempDngFolder();
  // Start of a load: the same for this process's sub-folders only.
  static void clearOwnConversions();

  // Test seams for the load step: the longest wait between two looks at the readers (500 ms; a
  // reader that finishes ends the wait at once), the time without progress after which the load
  // fails (60 s) and the wait for one conversion attempt (30 s).
  void setLoadTimings(int poll_ms, int timeout_ms, int convert_wait_ms = 30000);
  // Test seam: where the load step learns the memory the system can give (GUI thread, only while
  // no run is in progress). By default systemAvailableMemory().
  void setMemorySource(MemorySource source);

 signals:
  void jobCanceled(int job, QString message);
  void jobProgress(int job, int job_count, float from_percent, float to_percent);
  void resolutionLoaded(int job, QList<QString> resolutions);
  // The run has ended: no further step is queued and the worker takes a new batch. Emitted after
  // the run's last report; a failure found while pruning is reported without ending the run.
  void runEnded();

 protected slots:
  void process();

 private:
  int batchPosition(const RenderJob *job) const;
  void prune();
  void failJob(RenderJob &job, const QString &message);
  // Frees the frames of a job whose last step has ended (done or failed): the window keeps its
  // jobs until the next render, and a batch would otherwise hold every finished job's frames.
  // A record a reader still works on (a load given up) is left alone: the reader reads nothing
  // more into it.
  static void releaseFrames(RenderJob &job);
  bool loadFrames(const QSharedPointer<RenderJob> &job, QString &message);
  bool checkFrameSizes(RenderJob &job, QString &message);
  // Tells every reader of the job that the load was given up: conversions stop at once.
  static void abandonReaders(RenderJob &job);
  void reportResolutions(int position, RenderJob &job);
  bool mergeFrames(RenderJob &job, QString &message);
  bool writeResult(RenderJob &job, QString &message);

  std::atomic_bool canceled{false};
  std::atomic_bool shutting_down{false};
  QList<QSharedPointer<RenderJob>> jobs;
  QMutex jobs_mutex;
  QElapsedTimer load_timer;
  QList<QSharedPointer<RenderJob>> batch;
  int poll_ms = 500;
  int timeout_ms = 60000;
  int convert_wait_ms = 30000;
  MemorySource memory_source;
  // Shared with every reader this worker starts (see ReaderSignal).
  std::shared_ptr<ReaderSignal> reader_signal;
};
