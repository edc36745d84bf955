// The write step: the reference frame's negative, holding the merged mosaic, becomes one DNG
// with a thumbnail and a preview in the output folder.

#include "engine/dngreader.h"
#include "engine/framerecord.h"
#include "engine/quorvelhelper.h"
#include "engine/writestep.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "dng/finish.h"
#include "dng/write.h"

#include <sys/stat.h>

namespace {

// True when `a` and `b` name the same file (same device and inode), whatever their names or
// letter case.
bool sameFile(const struct stat &a, const QString &b) {
  struct stat st;
  if (::stat(QFile::encodeName(b).constData(), &st) != 0) return false;
  return a.st_dev == st.st_dev && a.st_ino == st.st_ino;
}

}  // namespace

bool QuorvelHelper::writeResult(RenderJob &job, QString &message) {
  message = tr("write dng failed");
  const QString path = QDir(job.out_dir).filePath(job.out_fn);
  const QByteArray native = QFile::encodeName(path);

  struct stat existing;
  if (::stat(native.constData(), &existing) == 0) {
    // Overwriting is fine, unless the name is that of a frame of this batch: a task named after
    // one of its frames must never replace the user's original.
    for (const auto &other : batch) {
      if (!other) continue;
      for (const QString &input : other->in_fns) {
        if (sameFile(existing, input)) {
          qDebug().noquote() << "[ERROR] output" << path << "is the input file" << input
                             << "; nothing written";
          return false;
        }
      }
    }
  } else {
    QString why;
    if (!createOutputFolder(QFileInfo(path).absolutePath(), &why)) {
      qDebug("[ERROR] write %s: %s", native.constData(), why.toLocal8Bit().constData());
      return false;
    }
  }

  if (job.dngs.empty() || job.ref_index < 0 || static_cast<size_t>(job.ref_index) >= job.dngs.size())
    return false;
  FrameRecord &ref = *job.dngs[job.ref_index];
  if (!ref.negative) return false;
  try {
    writeDngFile(ref.host, *ref.negative, toWString(path));
  } catch (const std::exception &e) {
    qDebug("[ERROR] write %s: %s", native.constData(), e.what());
    return false;
  } catch (...) {
    qDebug("[ERROR] write %s failed", native.constData());
    return false;
  }
  // The writer and its rename finished: the name must now be a regular file (or a link to one).
  struct stat written;
  return ::stat(native.constData(), &written) == 0 && S_ISREG(written.st_mode);
}

bool createOutputFolder(const QString &folder, QString *why) {
  try {
    dng::createFolders(QFile::encodeName(folder).toStdString());
    return true;
  } catch (const std::exception &e) {
    *why = QString::fromLocal8Bit(e.what());
    return false;
  }
}

namespace {

// The render's output: previews recorded as dng_validate's, its progress in the run log, and an
// earlier output of the task replaced.
dng::FinishOptions renderFinish() {
  dng::FinishOptions options;
  options.applicationName = "dng_validate";
  options.applicationVersion = "1.4";
  options.progress = true;
  return options;
}

}  // namespace

void writeDngFile(dng::Host &host, dng::Negative &negative, const std::wstring &path) {
  dng::writeDngFileAtomically(host, negative, QFile::encodeName(QString::fromStdWString(path)).toStdString(),
                              renderFinish());
}

void writeDng(dng::Host &host, dng::Negative &negative, dng::OutputStream &stream) {
  dng::writeDngWithPreviews(host, negative, stream, renderFinish());
}
