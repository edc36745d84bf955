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
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>
#include <QElapsedTimer>
#include <QtGlobal>
#include <QProcess>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <exception>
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
  if (!preparePrivateFolder(folder, &why) || !holdConversionFolder(folder, &why)) {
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

// In each frame's conversion folder: the file whose lock says that its maker still runs.
const QString kFolderLock = QStringLiteral("lock");

// The conversion folders this process holds, each with its lock file open and locked for as long
// as the folder is ours: a clean-up of any other Quorvel, in any container, can tell it is in
// use, and once this process has ended, however it ended, that it is not.
struct HeldFolders {
  QMutex mutex;
  QHash<QString, int> locks;  // folder path -> its lock file's descriptor
};

HeldFolders &heldFolders() {
  static HeldFolders held;
  return held;
}

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void removeConvertedFiles(QDir dir) {
  const QStringList names = dir.entryList({QStringLiteral("*.dng")}, QDir::Files | QDir::Hidden);
  for (const QString &name : names) dir.remove(name);
}

// Empties the conversion folder `sub` of `base` of its converted frames and removes it when
// nothing else is left, its lock file last. The caller holds the folder's lock (its own, or one
// that a clean-up found free), so no program takes the folder meanwhile.
void removeConversionFolder(const QDir &base, const QString &sub) {
  QDir dir(base.filePath(sub));
  removeConvertedFiles(dir);
  const QStringList left = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  if (left == QStringList{kFolderLock}) dir.remove(kFolderLock);
  if (left.isEmpty() || left == QStringList{kFolderLock}) base.rmdir(sub);
}

// The machine tag and process id in the name of a frame's conversion folder
// ("<machine tag>-<pid>-<job>-<frame>"); an empty tag when the name is not one of ours.
QString folderTag(const QString &name, qint64 *pid) {
  const QStringList parts = name.split('-');
  bool ok = parts.size() >= 4 && parts[0].size() == 8 &&
            QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(parts[0]).hasMatch();
  *pid = ok ? parts[1].toLongLong(&ok) : 0;
  return ok && *pid > 0 ? parts[0] : QString();
}

// Whether the program that made the conversion folder `sub` of `base` is gone, so that its
// conversions may be removed. Told by the lock it held on the folder's lock file: when that is
// free, it is taken here and `lock` keeps it until the caller has removed the folder. On a folder
// other machines may share, a lock judges only this machine's folders (dng::lockShowsOwner). A
// folder without a lock file was made by a program that held none, and one on a file system
// without locks cannot hold one: those are judged by the process id in their name, as such
// programs judged each other's (dng::goneByProcessId).
bool ownerIsGone(const QDir &base, const QString &sub, int *lock) {
  qint64 pid = 0;
  const QString tag = folderTag(sub, &pid);
  if (tag.isEmpty()) return false;
  const QByteArray path = QFile::encodeName(QDir(base.filePath(sub)).filePath(kFolderLock));
  const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT && dng::goneByProcessId(tag.toStdString(), long(pid));
  struct stat opened;
  bool gone = false;
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
    switch (dng::tryLock(fd, false)) {
      case dng::LockResult::Taken:
        gone = dng::lockShowsOwner(tag.toStdString(), dng::fileSystemType(fd));
        break;
      case dng::LockResult::Unavailable:
        gone = dng::goneByProcessId(tag.toStdString(), long(pid));
        break;
      case dng::LockResult::HeldByOther:
        break;
    }
  }
  if (gone)
    *lock = fd;
  else
    ::close(fd);
  return gone;
}

// Removes the conversion folders that this process holds and, with `others`, those of programs
// that are gone and the converted files loose in the folder itself. Never follows a link, and
// never touches a folder that is not this user's.
void clearConversions(bool others) {
  try {
    {
      HeldFolders &held = heldFolders();
      QMutexLocker locked(&held.mutex);
      for (auto it = held.locks.cbegin(); it != held.locks.cend(); ++it) {
        const QFileInfo folder(it.key());
        removeConversionFolder(folder.dir(), folder.fileName());
        ::close(it.value());
      }
      held.locks.clear();
    }
    if (!others) return;
    const QDir folder = QuorvelHelper::tempDngFolder();
    struct stat st;
    const QByteArray native = QFile::encodeName(folder.absolutePath());
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
      return;
    removeConvertedFiles(folder);
    const QStringList subs = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &sub : subs) {
      int lock = -1;
      if (!ownerIsGone(folder, sub, &lock)) continue;
      removeConversionFolder(folder, sub);
      if (lock >= 0) ::close(lock);
    }
  } catch (...) {
  }
}

}  // namespace

bool holdConversionFolder(const QString &folder, QString *why) {
  HeldFolders &held = heldFolders();
  {
    QMutexLocker locked(&held.mutex);
    if (held.locks.contains(folder)) return true;
  }
  const QByteArray path = QFile::encodeName(QDir(folder).filePath(kFolderLock));
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
      *why = QStringLiteral("cannot lock %1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno)));
      return false;
    }
    struct stat opened, named;
    // Held, and still the folder's lock file: a clean-up that judged the folder before the lock
    // was taken may have removed it.
    if (dng::tryLock(fd, true) != dng::LockResult::HeldByOther && ::fstat(fd, &opened) == 0 &&
        S_ISREG(opened.st_mode) && ::lstat(path.constData(), &named) == 0 && sameFile(opened, named)) {
      QMutexLocker locked(&held.mutex);
      held.locks.insert(folder, fd);
      return true;
    }
    ::close(fd);
    // A clean-up holds the lock only while it removes the folder.
    if (waited.elapsed() > 2000) {
      *why = QStringLiteral("%1 is in use by another program").arg(folder);
      return false;
    }
    QThread::msleep(10);
    if (!preparePrivateFolder(folder, why)) return false;  // made again once a clean-up removed it
  }
}

void QuorvelHelper::clearOwnConversions() { clearConversions(false); }

void QuorvelHelper::clearTempDngFolder() {
  // At exit: this process's conversions and those left by programs that no longer run (a
  // crash, a kill), in whatever container they ran; another running Quorvel keeps its own.
  clearConversions(true);
}
