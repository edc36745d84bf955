#include "engine/dngreader.h"

#include "engine/framerecord.h"
#include "engine/quorvelhelper.h"

#include "dng/exception.h"
#include "dng/info.h"
#include "dng/reader.h"
#include "dng/xmp.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QtGlobal>
#include <QProcess>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// How often a running conversion looks whether the worker gave up on its load.
constexpr qint64 kAbandonPollMs = 50;
}  // namespace

DngReader::DngReader(QSharedPointer<RenderJob> job_, FrameRecord *record_, int frame_index_,
                     const DngOptions &options_, const QString &converter_path_,
                     int convert_wait_ms_, const LoadLimits &limits_,
                     std::shared_ptr<ReaderSignal> finished_)
    : record(record_),
      options(options_),
      converter_path(converter_path_),
      job(std::move(job_)),
      frame_index(frame_index_),
      convert_wait_ms(convert_wait_ms_),
      limits(limits_),
      finished(std::move(finished_)) {
  setAutoDelete(true);
}

DngReader::~DngReader() = default;

void DngReader::run() {
  if (!record->frame_stage1.empty()) {
    record->busy.store(false, std::memory_order_release);
    if (finished) finished->wake();
    return;
  }
  record->busy.store(true, std::memory_order_relaxed);
  record->frame_stage1.release();
  record->load_error.clear();

  QString path = QString::fromStdWString(record->path);
  if (!QFileInfo::exists(path)) {
    qDebug().noquote() << "[DngReader] file not exist" << path;
    record->load_error = QStringLiteral("the file does not exist");
  } else {
    try {
      if (QFileInfo(path).suffix().toLower() != QLatin1String("dng")) {
        for (int attempt = 0; attempt < 4 && !record->abandoned; ++attempt) {
          if (convertToDng(path)) break;
        }
      }
      record->path = toWString(path);
      if (!record->abandoned) {
        qDebug().noquote() << "[DngReader] loading" << path;
        // A resolution probe on the GUI thread must not terminate the XMP toolkit under a read.
        QReadLocker lock(&dng::xmpLock());
        if (!record->abandoned) loadFrame(record->path, *record, options, limits);
      }
      if (record->abandoned && record->frame_stage1.empty())
        record->load_error = QStringLiteral("the load was given up");
    } catch (const std::exception &e) {
      qDebug("[DngReader] load %s failed ", QString::fromStdWString(record->path).toUtf8().constData());
      qDebug("[DngReader] reason: %s", e.what());
      record->load_error = QString::fromLocal8Bit(e.what());
      record->frame_stage1.release();
    } catch (...) {
      qDebug("[DngReader] load %s failed ", QString::fromStdWString(record->path).toUtf8().constData());
      record->load_error = QStringLiteral("an unknown error while reading");
      record->frame_stage1.release();
    }
  }
  // Last access to the record.
  record->busy.store(false, std::memory_order_release);
  if (finished) finished->wake();
}

bool DngReader::convertToDng(QString &path) {
  qDebug().noquote() << "[DngReader] converting" << path;
  QString why;
  const QString base = QuorvelHelper::tempDngFolder().absolutePath();
  if (!preparePrivateFolder(base, &why)) {
    qDebug().noquote() << "[ERROR] conversion folder refused:" << why;
    return false;
  }
  const QString folder = frameConversionFolder(job ? job->id : -1, frame_index);
  if (!preparePrivateFolder(folder, &why)) {
    qDebug().noquote() << "[ERROR] conversion folder refused:" << why;
    return false;
  }
  const QString target = QDir(folder).filePath(QFileInfo(path).baseName() + ".dng");
  qDebug().noquote() << "[DngReader] convert to" << target;
  // A file left by an earlier attempt must not count as this attempt's result.
  QFile::remove(target);

  // Program and arguments apart: no path can change what runs.
  const QStringList arguments{QStringLiteral("-d"), folder, path};
  qDebug().noquote() << "[DngReader]" << converter_path << arguments.join(' ');
  {
    QProcess process;
    // One budget for the whole attempt: starting counts against the wait too.
    QDeadlineTimer deadline(convert_wait_ms);
    process.start(converter_path, arguments, QIODevice::ReadWrite);
    if (process.waitForStarted(int(qMax<qint64>(0, deadline.remainingTime())))) {
      // Waited in short slices so that a load the worker gave up on ends its converter at once
      // instead of holding the thread pool (and the program's exit) for the rest of the attempt.
      while (!process.waitForFinished(int(qBound<qint64>(0, deadline.remainingTime(), kAbandonPollMs)))) {
        if (process.state() == QProcess::NotRunning) break;
        if (record->abandoned || deadline.hasExpired()) {
          if (record->abandoned) qDebug() << "[DngReader] load given up: converter stopped";
          process.kill();
          process.waitForFinished(5000);
          break;
        }
      }
    }
  }
  if (record->abandoned) return false;
  if (QFileInfo(target).isFile()) {
    path = target;
    return true;
  }
  return false;
}

int loadFrame(const std::wstring &path, FrameRecord &record, const DngOptions &options,
              const LoadLimits &limits) {
  // The header first: a job whose frames are more than the merge or the machine can take is
  // refused before any pixel is allocated (a small compressed file can declare gigabytes).
  int result = dng::parseDngInfo(path, record.host, record.info, options);
  if (result == 0) {
    const dng::Ifd *raw = record.info.mainIfd();
    const QString refusal = raw ? jobRefusal(*raw, limits) : QString();
    if (!refusal.isEmpty()) {
      record.load_error = refusal;
      qDebug().noquote() << "[DngReader]" << QString::fromStdWString(path) << record.load_error;
      return dng::kErrorBadFormat;
    }
    result = dng::readNegativeFromFile(path, record.host, record.info, record.negative, options);
  }
  if (result != 0) {
    std::string why;
    if (!record.info.IsValidDNG())
      why = record.info.invalidReason();
    else
      record.info.IsMergeableMosaic(&why);
    record.load_error = why.empty() || why == "not parsed" ? QStringLiteral("not a DNG file")
                                                           : QString::fromStdString(why);
    return result;
  }
  record.frame_stage1 = imageView(record.negative->Stage1Image());
  return 0;
}

void frameOutputSize(const FrameRecord &record, int &width, int &height) {
  int32_t w = 0, h = 0;
  dng::dngOutputSize(record.info.mainIfd(), w, h);
  width = w;
  height = h;
}

bool preparePrivateFolder(const QString &path, QString *why) {
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
      *why = QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
      return false;
    }
  }
  struct stat st;
  if (::lstat(native.constData(), &st) != 0) {
    *why = QStringLiteral("cannot inspect %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *why = QStringLiteral("%1 is a symbolic link").arg(path);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = QStringLiteral("%1 is not a folder").arg(path);
    return false;
  }
  if (st.st_uid != ::getuid()) {
    *why = QStringLiteral("%1 belongs to another user").arg(path);
    return false;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
    *why = QStringLiteral("cannot make %1 private").arg(path);
    return false;
  }
  return true;
}

QString frameConversionFolder(int job_id, int frame_index) {
  return QuorvelHelper::tempDngFolder().filePath(QStringLiteral("%1-%2-%3")
                                                     .arg(QCoreApplication::applicationPid())
                                                     .arg(job_id)
                                                     .arg(frame_index));
}

QDir QuorvelHelper::tempDngFolder() {
  const QString org = QCoreApplication::organizationName();
  const QString app = QCoreApplication::applicationName();
  QString identity = org;
  if (!org.isEmpty() && !app.isEmpty())
    identity = org + "." + app;
  else if (org.isEmpty())
    identity = app;
  // Never the shared temporary folder, where another user could take the name first: the
  // per-user runtime folder, else the per-user cache. Qt would make a runtime folder in the
  // shared temporary folder when the session names none, so that case goes to the cache.
  QString base;
  if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
    base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  return QDir(identity.isEmpty() ? base : base + "/" + identity);
}

namespace {

void removeConvertedFiles(QDir dir) {
  const QStringList names = dir.entryList({QStringLiteral("*.dng")}, QDir::Files | QDir::Hidden);
  for (const QString &name : names) dir.remove(name);
}

// The process that made a frame's conversion folder ("<pid>-<job>-<frame>"); 0 when the name is
// not one of ours.
qint64 folderOwner(const QString &name) {
  const QStringList parts = name.split('-');
  bool ok = parts.size() == 3;
  const qint64 pid = ok ? parts[0].toLongLong(&ok) : 0;
  return ok && pid > 0 ? pid : 0;
}

bool processRuns(qint64 pid) { return ::kill(pid_t(pid), 0) == 0 || errno == EPERM; }

// Empties the conversion folders that `take` accepts (by owning process id) and removes them.
// Never follows a link, and never touches a folder that is not this user's.
void clearConversions(bool loose_files, const std::function<bool(qint64 pid)> &take) {
  try {
    const QDir folder = QuorvelHelper::tempDngFolder();
    struct stat st;
    const QByteArray native = QFile::encodeName(folder.absolutePath());
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
      return;
    if (loose_files) removeConvertedFiles(folder);
    const QStringList subs = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &sub : subs) {
      const qint64 pid = folderOwner(sub);
      if (pid == 0 || !take(pid)) continue;
      removeConvertedFiles(QDir(folder.filePath(sub)));
      folder.rmdir(sub);  // only when empty
    }
  } catch (...) {
  }
}

}  // namespace

void QuorvelHelper::clearOwnConversions() {
  const qint64 self = QCoreApplication::applicationPid();
  clearConversions(false, [self](qint64 pid) { return pid == self; });
}

void QuorvelHelper::clearTempDngFolder() {
  // At exit: this process's conversions and those left by processes that no longer run (a
  // crash, a kill); another running Quorvel keeps its own.
  const qint64 self = QCoreApplication::applicationPid();
  clearConversions(true, [self](qint64 pid) { return pid == self || !processRuns(pid); });
}
