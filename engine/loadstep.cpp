// The load step: one DngReader per input on the global thread pool, the wait for them, the
// resolution report and the size check.

#include "engine/dngreader.h"
#include "engine/framerecord.h"
#include "engine/quorvelhelper.h"

#include "dng/negative.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThreadPool>

bool QuorvelHelper::loadFrames(const QSharedPointer<RenderJob> &job, QString &message) {
  // Only this process's conversions: another Quorvel of the same user may be loading now.
  clearOwnConversions();
  message = tr("loading dng failed");
  if (!job) {
    qDebug() << "[ERROR] no render job";
    message += tr(": no render job");
    return false;
  }
  if (job->dngs.empty()) {
    job->dngs.reserve(job->in_fns.size());
    for (int i = 0; i < job->in_fns.size(); ++i) job->dngs.push_back(std::make_unique<FrameRecord>());
  }
  if (job->in_fns.isEmpty()) {
    qDebug() << "[ERROR] in_fns empty";
    message += tr(": no input file");
    return false;
  }

  // What the readers judge the job by: its size, and the memory the system can give before any
  // of them has allocated anything.
  LoadLimits limits;
  limits.frames = job->in_fns.size();
  if (memory_source) limits.available = memory_source();

  const std::shared_ptr<ReaderSignal> finished = reader_signal;
  uint64_t seen = finished->wakes();
  load_timer.start();
  for (int i = 0; i < job->in_fns.size(); ++i) {
    FrameRecord *record = job->dngs[i].get();
    record->path = toWString(job->in_fns[i]);
    record->busy.store(true, std::memory_order_release);
    qRegisterMetaType<QList<QString>>("QList<QString>");
    auto *reader = new DngReader(job, record, i, job->dng_options, converter_path, convert_wait_ms,
                                 limits, finished);
    QThreadPool::globalInstance()->start(reader, 0);
  }

  int previous = job->in_fns.size();
  for (;;) {
    // At most poll_ms; a reader that clears its flag after the last count ends the wait at once.
    finished->waitPast(seen, poll_ms);
    seen = finished->wakes();  // before the count, so that no finish goes unseen
    const double t = load_timer.elapsed() / 1000.0;
    qDebug("[QuorvelHelper] dng loading time %.2f s", t);
    if (t > timeout_ms / 1000.0) {
      qDebug("[QuorvelHelper] dng loading timeout, elapsed %.2f s", t);
      message += tr(": dng loading timeout");
      abandonReaders(*job);
      return false;
    }
    if (shutting_down) {
      // The program is closing: the readers are abandoned (each keeps the job alive).
      qDebug() << "[QuorvelHelper] dng loading abandoned at shutdown";
      abandonReaders(*job);
      return false;
    }
    int count = 0;
    for (const auto &record : job->dngs)
      if (record->busy.load(std::memory_order_acquire)) ++count;
    if (count != previous) {
      load_timer.restart();
      previous = count;
    }
    if (count == 0) return true;
  }
}

void ReaderSignal::wake() {
  QMutexLocker lock(&mutex);
  ++count;
  woken.wakeAll();
}

uint64_t ReaderSignal::wakes() const {
  QMutexLocker lock(&mutex);
  return count;
}

void ReaderSignal::waitPast(uint64_t seen, int ms) {
  QDeadlineTimer deadline(ms);
  QMutexLocker lock(&mutex);
  while (count == seen && !deadline.hasExpired()) woken.wait(&mutex, deadline);
}

namespace {

// The colours of a frame's 2 x 2 colour filter cells as letters ("RGGB"), relative to the
// stage-2 image's origin; empty for a frame that did not load.
QString cfaColours(const FrameRecord &record) {
  if (!record.negative) return QString();
  const dng::MosaicInfo &mosaic = record.negative->mosaicInfo();
  QString text;
  for (const uint8_t plane : mosaic.pattern) {
    const int colour = plane < mosaic.planeColor.size() ? mosaic.planeColor[plane] : -1;
    text += colour >= 0 && colour <= 2 ? QChar("RGB"[colour]) : QChar('?');
  }
  return text;
}

}  // namespace

void QuorvelHelper::abandonReaders(RenderJob &job) {
  for (const auto &record : job.dngs) record->abandoned = true;
}

bool QuorvelHelper::checkFrameSizes(RenderJob &job, QString &message) {
  if (job.dngs.empty()) return false;
  // A frame that did not load fails the job with the load text whatever else is found; frames
  // that loaded but differ from frame 0 in size or colour filter layout with the resolution text.
  bool unread = false, mismatch = false;
  auto logUnread = [&](size_t e) {
    const FrameRecord &record = *job.dngs[e];
    qDebug().noquote() << QStringLiteral("[ERROR] frame %1 not loaded: %2: %3")
                              .arg(e)
                              .arg(QString::fromStdWString(record.path),
                                   record.load_error.isEmpty() ? QStringLiteral("unknown reason")
                                                               : record.load_error);
    unread = true;
  };
  const FrameRecord &first = *job.dngs[0];
  const int w0 = first.frame_stage1.cols, h0 = first.frame_stage1.rows;
  qDebug() << "frame 0: " << w0 << "x" << h0;
  if (!first.frame_stage1.data || first.frame_stage1.empty()) {
    qDebug() << "[ERROR] dngs[0].frame_stage1 empty";
    logUnread(0);
  }
  const QString cfa0 = cfaColours(first);
  for (size_t e = 1; e < job.dngs.size(); ++e) {
    const FrameRecord &record = *job.dngs[e];
    const int w = record.frame_stage1.cols, h = record.frame_stage1.rows;
    qDebug() << "frame " << int(e) << ": " << w << "x" << h;
    if (record.frame_stage1.empty()) {
      logUnread(e);
      continue;
    }
    if (first.frame_stage1.empty()) continue;  // nothing to compare with
    char text[501];
    if (w != w0 || h != h0) {
      snprintf(text, sizeof text, "dngs [#%d]'s size is different, (%d %d) != (%d %d)\n",
               static_cast<int>(e), w, h, w0, h0);
      qDebug("[ERROR] %s", text);
      mismatch = true;
      continue;
    }
    const QString cfa = cfaColours(record);
    if (cfa != cfa0) {
      snprintf(text, sizeof text, "dngs [#%d]'s colour filter pattern is different, %s != %s\n",
               static_cast<int>(e), cfa.toUtf8().constData(), cfa0.toUtf8().constData());
      qDebug("[ERROR] %s", text);
      mismatch = true;
    }
  }
  if (unread)
    message = tr("Loading dng failed.");
  else if (mismatch)
    message = tr("Input file's resolution is different from the task.");
  return !unread && !mismatch;
}

void QuorvelHelper::reportResolutions(int position, RenderJob &job) {
  QList<QString> entries;
  for (const auto &record : job.dngs) {
    if (record->frame_stage1.empty()) return;
    int w = 0, h = 0;
    frameOutputSize(*record, w, h);
    entries.append(w > 0 && h > 0 ? QStringLiteral("%1x%2").arg(w).arg(h) : QString());
  }
  emit resolutionLoaded(position, entries);
}
