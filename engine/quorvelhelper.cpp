/*
 * Runs a batch of render jobs one step per call on the worker's thread. process prunes the list,
 * then either loads and size-checks the frames of the first new job, or merges and writes the
 * first loaded job, and queues itself again after each step that succeeds. startJobs replaces the
 * list under jobs_mutex and queues the first call. cancel, stopAndWait and failJob set canceled,
 * which process checks before each job, and a run that queues no further step emits runEnded. The
 * constructor installs the pipeline's error handler and starts the XMP toolkit, which the
 * destructor ends under the XMP write lock.
 */
#include "engine/quorvelhelper.h"

#include "engine/framerecord.h"

#include "dng/xmp.h"
#include "pipeline/pipeline_runtime.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QMutexLocker>
#include <QReadWriteLock>
#include <QThread>
#include <QWriteLocker>

#include <climits>

// reader_signal is a shared pointer because loadFrames hands this same signal to every reader it
// starts.
QuorvelHelper::QuorvelHelper(QObject *parent)
    : QObject(parent), memory_source([] { return systemAvailableMemory(); }),
      reader_signal(std::make_shared<ReaderSignal>()) {
  qRegisterMetaType<QList<QString>>("QList<QString>");
  // A failing merge must return its error code, not end the process.
  pipeline::installErrorHandler();
  try {
    dng::XmpSdk::InitializeSDK();
  } catch (const std::exception &e) {
    // Reading initialises the toolkit again by itself when it needs it.
    qWarning("[QuorvelHelper] XMP toolkit: %s", e.what());
  }
}

QuorvelHelper::~QuorvelHelper() {
  // Readers abandoned at a timeout may still read: never terminate under them.
  QWriteLocker lock(&dng::xmpLock());
  dng::XmpSdk::TerminateSDK();
}

QString QuorvelHelper::defaultConverterPath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-dng-converter");
}

void QuorvelHelper::startJobs(QList<QSharedPointer<RenderJob>> list) {
  if (shutting_down) return;
  // A new batch clears an earlier cancel. batch keeps the whole list for progress positions, while
  // prune removes finished and failed jobs from jobs.
  canceled = false;
  {
    QMutexLocker lock(&jobs_mutex);
    jobs = list;
    batch = list;
  }
  QMetaObject::invokeMethod(this, "process", Qt::AutoConnection);
}

void QuorvelHelper::cancel() { canceled = true; }

bool QuorvelHelper::stopAndWait(int msecs) {
  canceled = true;
  shutting_down = true;
  reader_signal->wake();  // a load step in progress gives up its wait now
  QThread *worker_thread = thread();
  // With no thread, or when called on the worker's own thread, nothing is waited for: waiting
  // there would block the very thread it waits on.
  if (!worker_thread || worker_thread == QThread::currentThread()) return true;
  // The running step (if any) ends first: quit takes effect when control returns to the
  // thread's event loop, and the next queued step is never run.
  worker_thread->quit();
  // A negative msecs waits without limit.
  return worker_thread->wait(msecs < 0 ? ULONG_MAX : static_cast<unsigned long>(msecs));
}

void QuorvelHelper::setLoadTimings(int poll, int timeout, int convert_wait) {
  poll_ms = poll;
  timeout_ms = timeout;
  convert_wait_ms = convert_wait;
}

void QuorvelHelper::setMemorySource(MemorySource source) { memory_source = std::move(source); }

int QuorvelHelper::batchPosition(const RenderJob *job) const {
  for (int i = 0; i < batch.size(); ++i)
    if (batch[i].data() == job) return i;
  return -1;
}

void QuorvelHelper::releaseFrames(RenderJob &job) {
  // Records still busy are skipped, because their reader may yet write to them.
  for (const auto &record : job.dngs)
    if (!record->busy.load(std::memory_order_acquire)) releaseFrameData(*record);
}

void QuorvelHelper::failJob(RenderJob &job, const QString &message) {
  releaseFrames(job);
  job.state = JobState::Failed;
  emit jobCanceled(job.id, message);
  // canceled stays set until the next startJobs. Until then, a process run that still has jobs
  // emits Canceled and runs none of them.
  canceled = true;
}

void QuorvelHelper::prune() {
  // i moves on only when no job was removed, because removeAt shifts the remaining jobs down.
  for (int i = 0; i < jobs.size();) {
    const QSharedPointer<RenderJob> job = jobs[i];
    if (job && job->state != JobState::Failed) {
      if (job->in_fns.isEmpty()) {
        job->state = JobState::Failed;
        emit jobCanceled(job->id, tr("no input file"));
      }
      if (job->out_dir.isEmpty()) {
        job->state = JobState::Failed;
        emit jobCanceled(job->id, tr("no output directory"));
      }
    }
    if (!job || job->state == JobState::Done || job->state == JobState::Failed) {
      QMutexLocker lock(&jobs_mutex);
      jobs.removeAt(i);
    } else {
      ++i;
    }
  }
}

void QuorvelHelper::process() {
  // Every return that queues no further step ends the run.
  struct RunEnd {
    QuorvelHelper *worker;
    bool next_step_queued = false;
    // The emission sits in a destructor so that each of process's early returns reaches it.
    ~RunEnd() {
      if (!next_step_queued) emit worker->runEnded();
    }
  } run_end{this};
  prune();
  if (jobs.isEmpty()) {
    emit jobProgress(-1, 0, 100, 100);
    return;
  }
  const int n = batch.size();
  // Each run does one step for the first job that is New or Loaded, then returns. Jobs in any
  // other state are passed over.
  for (int i = 0; i < jobs.size(); ++i) {
    if (canceled) {
      emit jobCanceled(-1, tr("Canceled"));
      return;
    }
    const QSharedPointer<RenderJob> job = jobs[i];
    const int p = batchPosition(job.data());
    if (job->state == JobState::New) {
      emit jobProgress(p, n, 0, 10);
      job->state = JobState::Loading;
      QString message;
      if (!loadFrames(job, message)) {
        qDebug("[QuorvelHelper] Job #%d: dng loading failed", job->id);
        failJob(*job, message);
        return;
      }
      qDebug("[QuorvelHelper] Job #%d: dng loaded", job->id);
      reportResolutions(p, *job);
      if (!checkFrameSizes(*job, message)) {
        qDebug("[QuorvelHelper] Job #%d: resolution mismatch", job->id);
        failJob(*job, message);
        return;
      }
      job->state = JobState::Loaded;
      emit jobProgress(p, n, 10, 90);
      run_end.next_step_queued = true;
      // Queued rather than called directly, so control returns to the event loop between steps,
      // where stopAndWait's quit can take effect.
      QMetaObject::invokeMethod(this, "process", Qt::QueuedConnection);
      return;
    }
    if (job->state == JobState::Loaded) {
      job->state = JobState::Merging;
      QString message;
      if (!mergeFrames(*job, message)) {
        qDebug("[QuorvelHelper] Job #%d: dng merging failed", job->id);
        failJob(*job, message);
        return;
      }
      emit jobProgress(p, n, 90, 99);
      if (!writeResult(*job, message)) {
        failJob(*job, message);
        return;
      }
      emit jobProgress(p, n, 100, 100);
      job->state = JobState::Done;
      releaseFrames(*job);
      run_end.next_step_queued = true;
      QMetaObject::invokeMethod(this, "process", Qt::QueuedConnection);
      return;
    }
  }
}
