#include "engine/jobmemory.h"

#include "engine/mergestep.h"

#include "dng/info.h"
#include "dng/tiff.h"
#include "dng/xmp.h"
#include "merge_buffers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Copies of a frame's tag values that the job holds: the parsed header's, and the negative's of
// IFD 0 and of the raw directory (twice over when the raw image is in IFD 0).
constexpr int64_t kCarriedCopies = 3;
// Copies the write makes of the reference frame's carried values at once: the output directory,
// the buffer it is assembled in and the block of the file laid out.
constexpr int64_t kWrittenCopies = 3;

QByteArray readSmallFile(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.read(1 << 20);
}

// The number after `key` on the line that starts with it ("MemAvailable:", "inactive_file"), or
// -1 when there is none.
int64_t keyedValue(const QByteArray &text, const QByteArray &key) {
  for (const QByteArray &line : text.split('\n')) {
    if (!line.startsWith(key)) continue;
    const QList<QByteArray> parts = line.mid(key.size()).simplified().split(' ');
    bool ok = false;
    const qlonglong value = parts.value(0).toLongLong(&ok);
    if (ok && value >= 0) return value;
  }
  return -1;
}

// A file holding one number; -1 when it is missing or holds something else ("max").
int64_t numberFile(const QString &path) {
  bool ok = false;
  const qlonglong value = readSmallFile(path).trimmed().toLongLong(&ok);
  return ok && value >= 0 ? value : -1;
}

struct CgroupFiles {
  const char *limit, *usage, *inactive;
};
constexpr CgroupFiles kCgroupV2{"memory.max", "memory.current", "inactive_file"};
constexpr CgroupFiles kCgroupV1{"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"};

// The least room under a memory limit from the group's folder up to the hierarchy's root; -1 when
// no level has a limit.
int64_t cgroupRoom(const QString &folder, const QString &top, const CgroupFiles &files, QString *where) {
  int64_t least = -1;
  QString dir = QDir::cleanPath(folder);
  const QString stop = QDir::cleanPath(top);
  for (;;) {
    const int64_t limit = numberFile(dir + "/" + files.limit);
    const int64_t usage = numberFile(dir + "/" + files.usage);
    if (limit >= 0 && usage >= 0) {
      const int64_t inactive = std::max<int64_t>(keyedValue(readSmallFile(dir + "/memory.stat"), QByteArray(files.inactive) + ' '), 0);
      const int64_t room = std::max<int64_t>(limit - std::max<int64_t>(usage - inactive, 0), 0);
      if (least < 0 || room < least) {
        least = room;
        *where = dir;
      }
    }
    if (dir.size() <= stop.size() || !dir.startsWith(stop)) break;
    dir = QDir::cleanPath(dir + "/..");
  }
  return least;
}

}  // namespace

AvailableMemory systemAvailableMemory(const QString &root) {
  AvailableMemory result;
  const int64_t kib = keyedValue(readSmallFile(root + "/proc/meminfo"), "MemAvailable:");
  if (kib >= 0) {
    result.bytes = kib * 1024;
    result.source = QStringLiteral("MemAvailable");
  }
  // The process's groups ("0::/path" for v2, "<n>:...memory...:/path" for v1) and where each
  // hierarchy is mounted (/proc/self/mountinfo: root and mount point, then after " - " the type
  // and the super options).
  QString v2Path, v1Path;
  for (const QByteArray &line : readSmallFile(root + "/proc/self/cgroup").split('\n')) {
    const QList<QByteArray> f = line.split(':');
    if (f.size() < 3) continue;
    const QString path = QString::fromUtf8(line.mid(f[0].size() + f[1].size() + 2));
    if (f[0] == "0" && f[1].isEmpty()) v2Path = path;
    if (f[1].split(',').contains("memory")) v1Path = path;
  }
  for (const QByteArray &line : readSmallFile(root + "/proc/self/mountinfo").split('\n')) {
    const QList<QByteArray> f = line.split(' ');
    const int dash = f.indexOf("-");
    if (dash < 5 || dash + 3 > f.size()) continue;
    const QString mountRoot = QString::fromUtf8(f[3]), mountPoint = QString::fromUtf8(f[4]);
    const bool v2 = f[dash + 1] == "cgroup2";
    const bool v1 = f[dash + 1] == "cgroup" && f.value(dash + 3).split(',').contains("memory");
    const QString &path = v2 ? v2Path : v1Path;
    if ((!v2 && !v1) || path.isEmpty()) continue;
    // A group outside the mount's root (another namespace's view) is seen at the mount point.
    QString inside;
    if (mountRoot == "/")
      inside = path;
    else if (path == mountRoot || path.startsWith(mountRoot + "/"))
      inside = path.mid(mountRoot.size());
    const QString top = root + "/" + mountPoint;
    QString where;
    int64_t room = cgroupRoom(top + "/" + inside, top, v2 ? kCgroupV2 : kCgroupV1, &where);
    if (room < 0 && !inside.isEmpty()) room = cgroupRoom(top, top, v2 ? kCgroupV2 : kCgroupV1, &where);
    if (room >= 0 && (result.bytes < 0 || room < result.bytes)) {
      result.bytes = room;
      result.source = QStringLiteral("memory limit of control group %1")
                          .arg(QDir::cleanPath("/" + where.mid(QDir::cleanPath(top).size())));
    }
  }
  return result;
}

namespace {

// a x b, or INT64_MAX when that does not fit: a header may claim any size.
int64_t saturatingProduct(int64_t a, int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  return a > INT64_MAX / b ? INT64_MAX : a * b;
}

int64_t saturatingSum(int64_t a, int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }

int64_t entryBytes(const std::vector<dng::TiffEntry> &entries) {
  int64_t bytes = 0;
  for (const dng::TiffEntry &e : entries) bytes = saturatingSum(bytes, int64_t(e.data.size()));
  return bytes;
}

}  // namespace

FrameExtras frameExtras(const dng::Info &info) {
  FrameExtras extras;
  if (info.maskIndex >= 0 && size_t(info.maskIndex) < info.ifds.size()) {
    // Expanded to 16-bit samples whatever their stored depth.
    const dng::Ifd &mask = info.ifds[size_t(info.maskIndex)];
    extras.plane_bytes = saturatingProduct(saturatingProduct(2 * int64_t(mask.width), mask.height),
                                           std::max<int64_t>(mask.samplesPerPixel, 1));
  }
  for (const dng::Ifd &ifd : info.ifds) extras.carried_bytes = saturatingSum(extras.carried_bytes, entryBytes(ifd.entries));
  if (info.hasExif) extras.carried_bytes = saturatingSum(extras.carried_bytes, entryBytes(info.exif.entries));
  if (info.hasGps) extras.carried_bytes = saturatingSum(extras.carried_bytes, entryBytes(info.gps.entries));
  // A packet past the toolkit's limits is dropped unparsed.
  if (!info.xmp.empty() && dng::xmpExceededLimit(info.xmp).empty()) extras.xmp_bytes = int64_t(info.xmp.size());
  return extras;
}

int64_t jobPeakBytes(int64_t raw_width, int64_t raw_height, int64_t width, int64_t height, int frames,
                     int merged, const FrameExtras &extras) {
  const int64_t raw = 2 * raw_width * raw_height, plane = 2 * width * height;
  // The merge holds everything at once: the frames, the input and output and the temporaries.
  const int64_t pixels = frames * (raw + plane) + plane * merged + plane +
                         pipeline::temporaryPeakBytes(width, height, merged);
  // Each frame keeps its mask and a copy of it for writing, which the reference frame makes once
  // more after the merge; and its carried values, which the write copies again. Its parsed XMP
  // packet is counted as held throughout: the readers parse theirs at once, and the memory a
  // parse frees is not given back to the system before the job ends (a burst of such packets kept
  // its load peak resident through the merge).
  const int64_t parsed = saturatingProduct(int64_t(dng::kXmpParsedBytesPerByte), extras.xmp_bytes);
  const int64_t per_frame = saturatingSum(saturatingSum(saturatingProduct(2, extras.plane_bytes),
                                                        saturatingProduct(kCarriedCopies, extras.carried_bytes)),
                                          parsed);
  const int64_t reference = saturatingSum(saturatingSum(extras.plane_bytes, saturatingProduct(kWrittenCopies, extras.carried_bytes)),
                                          parsed);
  return saturatingSum(saturatingSum(pixels, saturatingProduct(frames, per_frame)), reference);
}

int64_t jobMemoryAllowed(int64_t available) { return available - available / 10; }

QString jobRefusal(const dng::Info &info, const LoadLimits &limits) {
  const dng::Ifd *raw = info.mainIfd();
  return raw ? jobRefusal(*raw, limits, frameExtras(info)) : QString();
}

QString jobRefusal(const dng::Ifd &raw, const LoadLimits &limits, const FrameExtras &extras) {
  const int64_t raw_width = raw.width, raw_height = raw.height;
  if (mergeFrameCount(raw_width, raw_height, 1) == 0)
    return QStringLiteral("its raw image of %1 x %2 is too large to merge").arg(raw_width).arg(raw_height);
  // The stage-2 image, which the merge takes: the active area inside the raw image.
  int64_t top = 0, left = 0, bottom = raw_height, right = raw_width;
  if (!raw.activeArea.isEmpty()) {
    top = std::max<int64_t>(top, raw.activeArea.top);
    left = std::max<int64_t>(left, raw.activeArea.left);
    bottom = std::min<int64_t>(bottom, raw.activeArea.bottom);
    right = std::min<int64_t>(right, raw.activeArea.right);
  }
  const int64_t width = right - left, height = bottom - top;
  // Frames beyond the merge step's cap are left out of the merge (but still read).
  const int merged = width > 0 && height > 0 ? mergeFrameCount(width, height, limits.frames) : 0;
  if (merged <= 0) return QString();  // the read itself refuses such a frame
  std::string why;
  if (!pipeline::mergeFitsPipeline(width, height, merged, &why))
    return QStringLiteral("a merge of %1 frames of %2 x %3 needs more than the pipeline can hold: %4")
        .arg(merged)
        .arg(width)
        .arg(height)
        .arg(QString::fromStdString(why));
  if (limits.available.bytes >= 0) {
    const int64_t needed = jobPeakBytes(raw_width, raw_height, width, height, limits.frames, merged, extras);
    const int64_t allowed = jobMemoryAllowed(limits.available.bytes);
    if (needed > allowed) {
      constexpr int64_t kMiB = int64_t(1) << 20;
      return QStringLiteral("the job of %1 frames of %2 x %3 needs about %4 MiB of memory, more than the %5 MiB "
                            "it may take of the %6 MiB available (%7)")
          .arg(limits.frames)
          .arg(raw_width)
          .arg(raw_height)
          .arg((needed + kMiB - 1) / kMiB)
          .arg(allowed / kMiB)
          .arg(limits.available.bytes / kMiB)
          .arg(limits.available.source);
    }
  }
  return QString();
}
