#include "engine/dngreader.h"

#include "engine/framerecord.h"
#include "engine/quorvelhelper.h"

#include "dng/exception.h"
#include "dng/info.h"
#include "dng/machine.h"
#include "dng/reader.h"
#include "dng/stream.h"
#include "dng/xmp.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QElapsedTimer>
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
constexpr int kConversionAttempts = 4;
// What is kept of the converter's words: the end of its output, and the end of each line. The
// converter says a line or two; anything else that answers to its path gets no more room.
constexpr int kConverterOutputKept = 8192;
constexpr int kConverterLineKept = 2048;

// The non-empty lines of the converter's output, as text for the log.
QStringList outputLines(const QByteArray &output) {
  QStringList lines;
  for (const QByteArray &line : output.split('\n')) {
    const QByteArray text = line.trimmed();
    if (!text.isEmpty()) lines << QString::fromLocal8Bit(text.right(kConverterLineKept));
  }
  return lines;
}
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
  struct stat st;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
    qDebug().noquote() << "[DngReader] file not exist" << path;
    record->load_error = QStringLiteral("the file does not exist");
  } else if (!S_ISREG(st.st_mode)) {
    // Refused before the converter or the reader sees it: a named pipe blocks whoever opens it.
    record->load_error = QString::fromStdString(dng::notARegularFileReason(st.st_mode));
    qDebug().noquote() << "[DngReader]" << path << record->load_error;
  } else {
    try {
      if (QFileInfo(path).suffix().toLower() != QLatin1String("dng")) {
        bool converted = false;
        for (int attempt = 0; attempt < kConversionAttempts && !record->abandoned && !converted; ++attempt) {
          converted = convertToDng(path);
          if (!converted && !record->abandoned)
            qDebug().noquote() << QStringLiteral("[DngReader] conversion attempt %1 of %2 failed: %3")
                                      .arg(attempt + 1)
                                      .arg(kConversionAttempts)
                                      .arg(conversion_error);
        }
        if (converted) conversion_error.clear();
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
    // Read as a DNG, a raw file the converter refused can only fail for not being one; why the
    // converter refused it is what the user needs to know.
    if (!conversion_error.isEmpty() && !record->abandoned && record->frame_stage1.empty())
      record->load_error = QStringLiteral("it could not be converted: %1").arg(conversion_error);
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
    conversion_error = QStringLiteral("conversion folder refused: %1").arg(why);
    return false;
  }
  const QString folder = frameConversionFolder(job ? job->id : -1, frame_index);
  if (!preparePrivateFolder(folder, &why)) {
    qDebug().noquote() << "[ERROR] conversion folder refused:" << why;
    conversion_error = QStringLiteral("conversion folder refused: %1").arg(why);
    return false;
  }
  const QString target = QDir(folder).filePath(QFileInfo(path).baseName() + ".dng");
  qDebug().noquote() << "[DngReader] convert to" << target;
  // A file left by an earlier attempt must not count as this attempt's result.
  QFile::remove(target);

  // Program and arguments apart: no path can change what runs.
  const QStringList arguments{QStringLiteral("-d"), folder, path};
  qDebug().noquote() << "[DngReader]" << converter_path << arguments.join(' ');
  // The converter's words (both channels): only the end is kept, read as it comes, so that
  // no amount of output can fill memory.
  QByteArray said;
  bool started = false, timed_out = false;
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  auto keep = [&] {
    said += process.readAll();
    if (said.size() > kConverterOutputKept) said.remove(0, said.size() - kConverterOutputKept);
  };
  {
    // One budget for the whole attempt: starting counts against the wait too.
    QDeadlineTimer deadline(convert_wait_ms);
    process.start(converter_path, arguments, QIODevice::ReadWrite);
    started = process.waitForStarted(int(qMax<qint64>(0, deadline.remainingTime())));
    if (started) {
      // Waited in short slices so that a load the worker gave up on ends its converter at once
      // instead of holding the thread pool (and the program's exit) for the rest of the attempt.
      // Each slice ends early when the converter speaks, and what it said is taken at once.
      for (;;) {
        const int slice = int(qBound<qint64>(0, deadline.remainingTime(), kAbandonPollMs));
        QElapsedTimer waited;
        waited.start();
        const bool spoke = process.waitForReadyRead(slice);
        keep();
        if (process.state() == QProcess::NotRunning) break;
        // A converter that closed its output makes the wait for words return at once; then
        // only its end is left to wait for, and nothing more can be read.
        if (!spoke && waited.elapsed() < slice) process.waitForFinished(int(slice - waited.elapsed()));
        if (process.state() == QProcess::NotRunning) break;
        if (record->abandoned || deadline.hasExpired()) {
          if (record->abandoned) qDebug() << "[DngReader] load given up: converter stopped";
          timed_out = !record->abandoned;
          process.kill();
          process.waitForFinished(5000);
          break;
        }
      }
      keep();
    }
  }
  if (record->abandoned) return false;
  const QStringList lines = outputLines(said);
  if (QFileInfo(target).isFile()) {
    // A conversion that worked may still have said something worth keeping (its warnings).
    for (const QString &line : lines) qDebug().noquote() << "[DngReader] converter:" << line;
    path = target;
    return true;
  }
  // Its reason is its last line.
  const QString words = lines.isEmpty() ? QString() : lines.last();
  if (!started)
    conversion_error = QStringLiteral("the converter could not be started: %1").arg(process.errorString());
  else if (timed_out)
    conversion_error = QStringLiteral("the converter did not finish within %1 s").arg(convert_wait_ms / 1000.0);
  else if (!words.isEmpty())
    conversion_error = words;
  else if (process.exitStatus() == QProcess::CrashExit)
    conversion_error = QStringLiteral("the converter crashed");
  else if (process.exitCode() != 0)
    conversion_error = QStringLiteral("the converter ended with status %1 and said nothing").arg(process.exitCode());
  else
    conversion_error = QStringLiteral("the converter wrote no %1").arg(target);
  return false;
}

int loadFrame(const std::wstring &path, FrameRecord &record, const DngOptions &options,
              const LoadLimits &limits) {
  // One opening of the file for the header and the pixels: the job is judged from the very
  // header the read then follows, before any pixel is allocated (a small compressed file can
  // declare gigabytes), and a name swapped meanwhile cannot bring in another file.
  QString refusal;
  const dng::HeaderCheck judge = [&](const dng::Info &info) {
    refusal = jobRefusal(info, limits);
    return refusal.toStdString();
  };
  dng::FileStream stream(path);
  const int result = dng::readNegative(stream, record.host, record.info, record.negative, options, judge);
  if (!refusal.isEmpty()) {
    record.load_error = refusal;
    qDebug().noquote() << "[DngReader]" << QString::fromStdWString(path) << record.load_error;
    return result;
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
  return QuorvelHelper::tempDngFolder().filePath(QStringLiteral("%1-%2-%3-%4")
                                                     .arg(QString::fromStdString(dng::machineTag()))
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
  // Never the shared temporary folder, where another user could take the name first, nor the
  // runtime folder, a small RAM-backed file system that a burst of large conversions would fill:
  // the per-user cache on disk ($XDG_CACHE_HOME, else ~/.cache).
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  return QDir(identity.isEmpty() ? base : base + "/" + identity);
}

namespace {

void removeConvertedFiles(QDir dir) {
  const QStringList names = dir.entryList({QStringLiteral("*.dng")}, QDir::Files | QDir::Hidden);
  for (const QString &name : names) dir.remove(name);
}

// The process that made a frame's conversion folder ("<machine tag>-<pid>-<job>-<frame>"); 0 when
// the name is not one of ours or was made on another machine sharing the folder, whose process
// ids say nothing here.
qint64 folderOwner(const QString &name) {
  const QStringList parts = name.split('-');
  bool ok = parts.size() >= 4 && parts[0] == QString::fromStdString(dng::machineTag());
  const qint64 pid = ok ? parts[1].toLongLong(&ok) : 0;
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
