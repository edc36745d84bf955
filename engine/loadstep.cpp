// The load step: one DngReader per input on the global thread pool, the polling wait, the
// resolution report and the size check.

#include "engine/dngreader.h"
#include "engine/framerecord.h"
#include "engine/quorvelhelper.h"

#include <QDebug>
#include <QThread>
#include <QThreadPool>

bool QuorvelHelper::loadFrames(const QSharedPointer<RenderJob> &job, QString &message) {
  clearTempDngFolder();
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

  load_timer.start();
  for (int i = 0; i < job->in_fns.size(); ++i) {
    FrameRecord *record = job->dngs[i].get();
    record->path = toWString(job->in_fns[i]);
    record->busy.store(true, std::memory_order_release);
    qRegisterMetaType<QList<QString>>("QList<QString>");
    auto *reader = new DngReader(job, record, i, job->dng_options, converter_path, convert_wait_ms);
    QThreadPool::globalInstance()->start(reader, 0);
  }

  int previous = job->in_fns.size();
  for (;;) {
    QThread::msleep(poll_ms);
    const double t = load_timer.elapsed() / 1000.0;
    qDebug("[QuorvelHelper] dng loading time %.2f s", t);
    if (t > timeout_ms / 1000.0) {
      qDebug("[QuorvelHelper] dng loading timeout, elapsed %.2f s", t);
      message += tr(": dng loading timeout");
      return false;
    }
    if (shutting_down) {
      // The program is closing: the readers are abandoned (each keeps the job alive).
      qDebug() << "[QuorvelHelper] dng loading abandoned at shutdown";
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

bool QuorvelHelper::checkFrameSizes(RenderJob &job, QString &message) {
  if (job.dngs.empty()) return false;
  bool result = true;
  const cv::Mat &first = job.dngs[0]->frame_stage1;
  const int w0 = first.cols, h0 = first.rows;
  qDebug().nospace() << "frame 0: " << w0 << "x" << h0;
  if (!first.data || first.empty()) {
    qDebug() << "[ERROR] dngs[0].frame_stage1 empty";
    message = tr("Loading dng failed.");
    result = false;
  }
  for (size_t e = 1; e < job.dngs.size(); ++e) {
    const cv::Mat &view = job.dngs[e]->frame_stage1;
    const int w = view.cols, h = view.rows;
    qDebug().nospace() << "frame " << e << ": " << w << "x" << h;
    if (w != w0 || h != h0) {
      char text[501];
      snprintf(text, sizeof text, "dngs [#%d]'s size is different, (%d %d) != (%d %d)\n",
               static_cast<int>(e), w, h, w0, h0);
      qDebug("[ERROR] %s", text);
      message = tr("Input file's resolution is different from the task.");
      result = false;
    }
  }
  return result;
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
