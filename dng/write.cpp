#include "dng/write.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <set>

#include <climits>
#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dng/byteorder.h"
#include "dng/codec/jpeg.h"
#include "dng/codec/ljpeg.h"
#include "dng/crop.h"
#include "dng/exception.h"
#include "dng/image.h"
#include "dng/machine.h"
#include "dng/negative.h"
#include "dng/stream.h"
#include "dng/write_tiff.h"

namespace dng {

// ------------------------------------------------------------------ output streams

void MemoryOutputStream::Put(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
}

namespace {

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The kernel follows at most 40 links in one path.
constexpr int kMaxLinks = 40;

// A descriptor closed when it goes out of scope, unless released.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// `name` in `folder` as a path to show ("." stands for the working folder).
std::string joined(const std::string& folder, const std::string& name) {
    if (folder == ".") return name;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// True when a file or link owned by `owner` in the folder `folderFd` may be trusted as the
// kernel's protected-symlinks and protected-regular rules trust it: anywhere, except that in a
// sticky folder that anyone may write (/tmp) it must belong to this user or to the folder's owner.
bool trustedIn(int folderFd, uid_t owner) {
    struct stat folder;
    if (::fstat(folderFd, &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || owner == ::geteuid() || owner == folder.st_uid;
}

// Refuses to follow the link `link` (lstat gave `st`) of the folder `folderFd`, shown as `folder`,
// where the kernel's protected-symlinks rule would. Another user's link planted in /tmp must not
// redirect the write into a file or a folder of ours.
void checkLinkMayBeFollowed(int folderFd, const std::string& folder, const std::string& link, const struct stat& st,
                            const std::string& path) {
    if (!trustedIn(folderFd, st.st_uid))
        throwError(kErrorUnknown, "Will not follow link " + link + " (writing " + path +
                                      "): it belongs to user " + std::to_string(st.st_uid) +
                                      ", neither this user nor the owner of the sticky world-writable folder " + folder);
}

std::string readLink(int folderFd, const std::string& name, const std::string& path) {
    std::vector<char> buffer(size_t(PATH_MAX) + 1);
    const ssize_t n = ::readlinkat(folderFd, name.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || size_t(n) >= buffer.size()) throwError(kErrorUnknown, systemError("Cannot follow link", path));
    return std::string(buffer.data(), size_t(n));
}

void followedOneMoreLink(int& hops, const std::string& path) {
    if (++hops <= kMaxLinks) return;
    errno = ELOOP;
    throwError(kErrorUnknown, systemError("Cannot follow link", path));
}

// Opens the folder `folder` (O_PATH), walking its path a name at a time as the kernel does and
// following each symbolic link on the way only where the protected-symlinks rule lets it
// (checkLinkMayBeFollowed): a link that another user planted in /tmp as the output folder, or
// above it, must not send the output into a folder of ours. With `create`, missing folders are
// made (0777 less the umask, as any new folder), but only those that `folder` itself names, as
// mkdir -p makes them: a link whose target is missing (a share not mounted) fails, and nothing is
// made where it points, which would hide the output under the share once it is mounted. `shown`
// gets the folder's path with its links resolved; `hops` counts the links followed. `path` is the
// file being written, for messages.
int openFolder(const std::string& folder, bool create, const std::string& path, std::string& shown, int& hops) {
    struct Step {
        std::string name;
        std::string link;  // the link whose target holds the name; empty for a name of `folder`
    };
    std::deque<Step> steps;
    auto walkNext = [&steps](const std::string& p, const std::string& link) {  // before those left to walk
        std::vector<Step> parts;
        size_t from = 0;
        while (from <= p.size()) {
            const size_t to = std::min(p.find('/', from), p.size());
            const std::string part = p.substr(from, to - from);
            if (!part.empty() && part != ".") parts.push_back({part, link});
            from = to + 1;
        }
        steps.insert(steps.begin(), parts.begin(), parts.end());
    };
    auto start = [&](bool absolute) {
        shown = absolute ? "/" : ".";
        const int fd = ::open(shown.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throwError(kErrorUnknown, systemError("Cannot create file", path));
        return fd;
    };
    Descriptor fd(start(!folder.empty() && folder[0] == '/'));
    walkNext(folder, std::string());
    int made = 0;
    while (!steps.empty()) {
        const Step step = steps.front();
        steps.pop_front();
        const std::string& name = step.name;
        const std::string here = joined(shown, name);
        struct stat st;
        if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !create || ++made > 1000) throwError(kErrorUnknown, systemError("Cannot create file", path));
            if (!step.link.empty())
                throwError(kErrorUnknown, "Cannot create folder " + path + ": the link " + step.link + " leads to " + here +
                                              ", which does not exist");
            if (::mkdirat(fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                throwError(kErrorUnknown, systemError("Cannot create folder", here));
            steps.push_front(step);  // looked at again: made now, or by another meanwhile
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            followedOneMoreLink(hops, path);
            checkLinkMayBeFollowed(fd.get(), shown, here, st, path);
            const std::string target = readLink(fd.get(), name, path);
            if (target[0] == '/') fd.reset(start(true));
            walkNext(target, here);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            throwError(kErrorUnknown, systemError("Cannot create file", path));
        }
        // A link put in its place since the look fails here rather than being followed.
        const int next = ::openat(fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) throwError(kErrorUnknown, systemError("Cannot create file", path));
        fd.reset(next);
        shown = here;
    }
    return fd.release();
}

// The folder (held open, and shown as `folder`) and the name in it that writing a path replaces.
struct OutputPlace {
    int folderFd;
    std::string folder, name;
};

// Where writing `path` goes: `path` itself, or for a symbolic link the file its chain of links
// names (which need not exist yet), so that the link stays a link. Every link on the way, in the
// folders' paths as at the file's own name, is followed only where the kernel's protected-symlinks
// rule would. What stands there must be a regular file: the rename would put the output in the
// place of a named pipe, a device (/dev/null for a task named "null" written into /dev by root),
// a socket or a folder alike, so these are refused and left alone.
OutputPlace resolveOutput(const std::string& path) {
    std::string current = path;
    int hops = 0;
    for (;;) {
        const size_t slash = current.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : current.substr(0, slash);
        std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
        if (name.empty()) name = ".";
        std::string shown;
        Descriptor fd(openFolder(folder, false, path, shown, hops));
        const std::string here = joined(shown, name);
        // Judged without following a link, as the kernel judges what it follows.
        struct stat st;
        if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) throwError(kErrorUnknown, systemError("Cannot create file", here));
            return {fd.release(), shown, name};
        }
        if (S_ISLNK(st.st_mode)) {
            followedOneMoreLink(hops, path);
            checkLinkMayBeFollowed(fd.get(), shown, here, st, path);
            const std::string target = readLink(fd.get(), name, path);
            current = target[0] == '/' ? target : joined(shown, target);
            continue;
        }
        if (!S_ISREG(st.st_mode)) throwError(kErrorUnknown, "Will not replace " + here + ": " + notARegularFileReason(st.st_mode));
        return {fd.release(), shown, name};
    }
}

// Gives the finished temporary `fd` the permission bits of the file it replaces, `old`, and, as
// far as this process may, its owner and group: a replaced 0444 output stays 0444, and root
// rendering into a user's folder leaves the user's file the user's. Set-id bits are not carried.
void keepModeAndOwner(int fd, const struct stat& old) {
    if (::geteuid() == 0)
        (void)::fchown(fd, old.st_uid, old.st_gid);
    else if (old.st_gid != ::getegid())
        (void)::fchown(fd, uid_t(-1), old.st_gid);  // only where this user belongs to that group
    (void)::fchmod(fd, old.st_mode & 0777);
}

// How many hex digits of the SHA-256 of an output's name a shortened temporary carries.
constexpr size_t kNameHashDigits = 32;

// What ties a temporary whose name had to be shortened to its output: the beginning of the
// output's name says little (many long names share it), a hash of the whole name does.
std::string nameHash(const std::string& output) {
    return QCryptographicHash::hash(QByteArray::fromStdString(output), QCryptographicHash::Sha256)
        .toHex()
        .left(int(kNameHashDigits))
        .toStdString();
}

// The name of a temporary of `output` (a file name, without folder) in a folder whose names may
// have at most `nameMax` bytes: "<output>.<machine tag>-<pid>-<counter>-<8 hex digits>.tmp", or,
// where that would be too long (an output name of more than about 220 bytes), the output's name
// cut to fit followed by ".<machine tag>-<pid>-<counter>-<8 hex digits>-<hash of the output's
// name>.tmp".
std::string temporaryNameFor(const std::string& output, size_t nameMax, uint32_t counter, uint32_t random) {
    char fields[64];
    std::snprintf(fields, sizeof fields, ".%s-%d-%u-%08x", machineTag().c_str(), int(::getpid()), counter, random);
    const std::string whole = output + fields + ".tmp";
    if (whole.size() <= nameMax) return whole;
    const std::string tail = std::string(fields) + "-" + nameHash(output) + ".tmp";
    size_t keep = nameMax > tail.size() ? std::min(output.size(), nameMax - tail.size()) : 0;
    // Not within a UTF-8 character, so that the name still shows as text.
    for (int i = 0; i < 3 && keep > 0 && keep < output.size() && (static_cast<unsigned char>(output[keep]) & 0xC0) == 0x80; ++i)
        --keep;
    return output.substr(0, keep) + tail;
}

// Splits `count` dash-separated fields off the end of `text` into `fields`, the rest into
// `head`; false when `text` has fewer dashes.
bool splitLastFields(const std::string& text, size_t count, std::string& head, std::vector<std::string>& fields) {
    fields.assign(count, std::string());
    size_t end = text.size();
    for (size_t i = count; i-- > 0;) {
        const size_t dash = end == 0 ? std::string::npos : text.rfind('-', end - 1);
        if (dash == std::string::npos) return false;
        fields[i] = text.substr(dash + 1, end - dash - 1);
        end = dash;
    }
    head = text.substr(0, end);
    return true;
}

// Reads the name of a temporary file that a stream writing `output` (a file name, without folder)
// made (temporaryNameFor). False for any other name, or a temporary of another output: a
// shortened name belongs to `output` only when it carries the hash of `output`'s whole name.
bool temporaryName(const std::string& name, const std::string& output, std::string& tag, long& pid) {
    static const std::string kSuffix = ".tmp";
    if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return false;
    const std::string body = name.substr(0, name.size() - kSuffix.size());
    // From the end: <pid>-<counter>-<8 hex digits>, and the hash when shortened.
    std::string head;
    std::vector<std::string> fields;
    const bool shortened = splitLastFields(body, 4, head, fields) && fields[3].size() == kNameHashDigits &&
                           fields[3] == nameHash(output);
    if (!shortened && !splitLastFields(body, 3, head, fields)) return false;
    // What is left: "<output>.<machine tag>", or the output's name cut short when shortened.
    if (head.size() < 9 || head[head.size() - 9] != '.') return false;
    const std::string start = head.substr(0, head.size() - 9);
    if (shortened ? start.size() > output.size() || output.compare(0, start.size(), start) != 0 : start != output)
        return false;
    auto all = [](const std::string& s, int (*test)(int)) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
    };
    tag = head.substr(head.size() - 8);
    if (!all(tag, isxdigit) || !all(fields[0], isdigit) ||
        fields[0].size() > 9 ||  // no process id has more digits
        !all(fields[1], isdigit) || fields[2].size() != 8 || !all(fields[2], isxdigit))
        return false;
    pid = std::stol(fields[0]);
    return true;
}

// Removes the temporary files of `output` in the folder `folderFd` that writes which no longer
// run left there (killed in the middle of a write, in any container of this machine, before a
// reboot): those whose lock no writer holds. Only regular files of this user, by their names'
// pattern: never another file's temporaries, nor a user's own file that merely looks like one;
// and on a folder that other machines may share, only this machine's (lockShowsOwner). Where the
// file system takes no lock, this machine's temporaries whose process no longer runs.
void removeOrphanTemporaries(int folderFd, const std::string& output) {
    const int readable = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) return;
    DIR* dir = ::fdopendir(readable);
    if (!dir) {
        ::close(readable);
        return;
    }
    const long fsType = fileSystemType(readable);
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        std::string tag;
        long pid = 0;
        if (!temporaryName(entry->d_name, output, tag, pid)) continue;
        struct stat named, opened;
        if (::fstatat(readable, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != me)
            continue;
        Descriptor fd(::openat(readable, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !sameFile(named, opened)) continue;
        const LockResult lock = tryLock(fd.get(), false);
        const bool gone = lock == LockResult::Taken         ? lockShowsOwner(tag, fsType)
                          : lock == LockResult::Unavailable ? goneByProcessId(tag, pid)
                                                            : false;  // its writer still runs
        if (!gone) continue;
        // Removed while its lock is held, and only while the name is still that file's.
        if (::fstatat(readable, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, opened))
            ::unlinkat(readable, entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

void createFolders(const std::string& nativePath) {
    std::string shown;
    int hops = 0;
    ::close(openFolder(nativePath, true, nativePath, shown, hops));
}

AtomicFileOutputStream::AtomicFileOutputStream(const std::wstring& path, size_t bufferSize) {
    open(localPath(QString::fromStdWString(path)), bufferSize);
}

AtomicFileOutputStream::AtomicFileOutputStream(const std::string& utf8Path, size_t bufferSize) {
    open(localPath(QString::fromStdString(utf8Path)), bufferSize);
}

std::unique_ptr<AtomicFileOutputStream> AtomicFileOutputStream::forNativePath(const std::string& nativePath,
                                                                      size_t bufferSize) {
    std::unique_ptr<AtomicFileOutputStream> stream(new AtomicFileOutputStream);
    stream->open(nativePath, bufferSize);
    return stream;
}

void AtomicFileOutputStream::open(const std::string& path, size_t bufferSize) {
    try {
        openTemporary(path, bufferSize);
    } catch (...) {
        discard();  // a constructor that throws runs no destructor
        throw;
    }
}

void AtomicFileOutputStream::openTemporary(const std::string& path, size_t bufferSize) {
    path_ = path;
    // Through a symbolic link: its target is replaced, in the target's folder, and the link kept.
    OutputPlace place = resolveOutput(path);
    folderFd_ = place.folderFd;
    name_ = place.name;
    path_ = joined(place.folder, place.name);
    // The rename would replace a file whatever its own permissions: a file this user may not
    // write is refused, as writing it in place would be.
    struct stat existing;
    if (::fstatat(folderFd_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::faccessat(folderFd_, name_.c_str(), W_OK, AT_EACCESS) != 0)
        throwError(kErrorUnknown, systemError("Cannot write file", path_));
    removeOrphanTemporaries(folderFd_, name_);
    // A name of our own beside the target, so the final rename stays within one file system.
    static std::atomic<uint32_t> counter{0};
    std::random_device random;
    // Within the folder's limit on names, whatever the length of the target's.
    const long nameMax = ::fpathconf(folderFd_, _PC_NAME_MAX);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        tempName_ = temporaryNameFor(name_, nameMax > 0 ? size_t(nameMax) : size_t(NAME_MAX), counter++, random());
        // 0666 less the umask: a new file gets the permissions any new file would get (a
        // replaced one keeps its own, see Commit).
        fd_ = ::openat(folderFd_, tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            if (errno != EEXIST) break;
        } else if (!lockTemporary()) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (fd_ < 0) {
        const std::string reason = systemError("Cannot create file", path_);
        tempName_.clear();
        throwError(kErrorUnknown, reason);
    }
    tempPath_ = joined(place.folder, tempName_);
    buffer_.resize(std::max<size_t>(bufferSize, 1));
}

bool AtomicFileOutputStream::lockTemporary() {
    // Held through a descriptor of its own, so that closing the file to learn of a failed write
    // does not let it go before the rename.
    lockFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (lockFd_ < 0) return true;  // unlocked, as on a file system without locks
    struct stat mine, named;
    const bool held = tryLock(lockFd_, true) != LockResult::HeldByOther;
    // A clean-up may have judged the file before its lock was taken, and removed it.
    if (held && ::fstat(fd_, &mine) == 0 && ::fstatat(folderFd_, tempName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(mine, named))
        return true;
    if (::fstat(fd_, &mine) == 0 && ::fstatat(folderFd_, tempName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(mine, named))
        ::unlinkat(folderFd_, tempName_.c_str(), 0);
    ::close(lockFd_);
    lockFd_ = -1;
    return false;
}

AtomicFileOutputStream::~AtomicFileOutputStream() { discard(); }

void AtomicFileOutputStream::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!committed_ && !tempName_.empty() && folderFd_ >= 0) ::unlinkat(folderFd_, tempName_.c_str(), 0);
    // Let go only once the file is gone: no clean-up ever sees it unlocked under its name.
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
    if (folderFd_ >= 0) {
        ::close(folderFd_);
        folderFd_ = -1;
    }
    tempName_.clear();
    tempPath_.clear();
}

void AtomicFileOutputStream::writeAll(const uint8_t* p, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwError(kErrorUnknown, systemError("Cannot write file", path_));
        }
        p += n;
        size -= size_t(n);
    }
}

void AtomicFileOutputStream::flushBuffer() {
    writeAll(buffer_.data(), used_);
    used_ = 0;
}

void AtomicFileOutputStream::Put(const void* data, size_t size) {
    if (fd_ < 0) throwError(kErrorUnknown, "Cannot write file " + path_ + ": the stream is closed");
    const auto* p = static_cast<const uint8_t*>(data);
    if (size >= buffer_.size()) {  // large blocks go straight to the file
        flushBuffer();
        writeAll(p, size);
        return;
    }
    if (size > buffer_.size() - used_) flushBuffer();
    std::memcpy(buffer_.data() + used_, p, size);
    used_ += size;
}

void AtomicFileOutputStream::Commit(bool replaceExisting) {
    if (fd_ < 0) throwError(kErrorUnknown, "Cannot write file " + path_ + ": the stream is closed");
    flushBuffer();
    // What stands at the name now, which may have changed since the stream was opened, judged
    // without following a link: a link made meanwhile lends the output neither its target's mode
    // nor its owner, and like a pipe or a device put there it is left alone.
    struct stat old;
    const bool exists = ::fstatat(folderFd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (replaceExisting && exists && !S_ISREG(old.st_mode))
        throwError(kErrorUnknown, "Will not replace " + path_ + ": " +
                                      (S_ISLNK(old.st_mode) ? std::string("it became a symbolic link while the file was written")
                                                            : notARegularFileReason(old.st_mode)));
    // A file another user planted in /tmp lends the output neither its mode nor its owner.
    if (replaceExisting && exists && trustedIn(folderFd_, old.st_uid)) keepModeAndOwner(fd_, old);
    if (::fsync(fd_) != 0) throwError(kErrorUnknown, systemError("Cannot write file", path_));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throwError(kErrorUnknown, systemError("Cannot write file", path_));
    if (replaceExisting) {
        if (::renameat(folderFd_, tempName_.c_str(), folderFd_, name_.c_str()) != 0)
            throwError(kErrorUnknown, systemError("Cannot replace file", path_));
    } else if (::renameat2(folderFd_, tempName_.c_str(), folderFd_, name_.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system without that rename: a new link fails just the same on an existing name.
        if ((errno != EINVAL && errno != ENOSYS) || ::linkat(folderFd_, tempName_.c_str(), folderFd_, name_.c_str(), 0) != 0)
            throwError(kErrorUnknown, systemError("Cannot create file", path_));
        ::unlinkat(folderFd_, tempName_.c_str(), 0);
    }
    committed_ = true;
    tempName_.clear();
    tempPath_.clear();
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

// ------------------------------------------------------------------ previews

int jpegQualityFor(int quality) {
    static const int kTable[13] = {10, 20, 30, 40, 50, 60, 70, 77, 84, 90, 94, 97, 100};
    return kTable[std::clamp(quality, 0, 12)];
}

void ImageWriter::EncodeJPEGPreview(Host&, const RenderedImage& image, JpegPreview& preview, int quality) {
    if (image.width == 0 || image.height == 0 || (image.planes != 1 && image.planes != 3) ||
        image.pixels.size() < size_t(image.width) * image.height * image.planes)
        throwError(kErrorUnknown, "Cannot encode a JPEG preview of an empty or malformed picture");
    const int q = jpegQualityFor(quality);
    try {
        preview.data = codec::encodeJpeg(image.pixels.data(), image.width, image.height, image.planes, q);
    } catch (const std::exception& e) {
        throwError(kErrorUnknown, std::string("Cannot encode a JPEG preview: ") + e.what());
    }
    preview.width = image.width;
    preview.height = image.height;
    preview.planes = image.planes;
    preview.chromaSubsampling = (image.planes == 3 && q < 90) ? 2 : 1;
}

// ------------------------------------------------------------------ the DNG writer

namespace {

using tiffwrite::Directory;

constexpr uint32_t kTileSize = 256;

// IFD 0 tags carried over as stored: descriptive text and camera-profile data that this layer
// does not interpret but that belongs to the picture. Everything structural is written anew.
const std::set<uint16_t> kCarriedIfd0Tags = {
    tag::ImageDescription, tag::Software, tag::DateTime, tag::Artist, tag::HostComputer, tag::Copyright,
    tag::DNGPrivateData, tag::MakerNoteSafety, tag::OriginalRawFileName,
    tag::AsShotICCProfile, tag::AsShotPreProfileMatrix, tag::CurrentICCProfile, tag::CurrentPreProfileMatrix,
    tag::CameraCalibrationSignature, tag::ProfileCalibrationSignature, tag::AsShotProfileName,
    tag::NoiseReductionApplied, tag::ProfileName, tag::ProfileHueSatMapDims, tag::ProfileHueSatMapData1,
    tag::ProfileHueSatMapData2, tag::ProfileToneCurve, tag::ProfileEmbedPolicy, tag::ProfileCopyright,
    tag::ProfileLookTableDims, tag::ProfileLookTableData, tag::ProfileHueSatMapEncoding,
    tag::ProfileLookTableEncoding, tag::BaselineExposureOffset, tag::DefaultBlackRender,
    tag::Rating, tag::RatingPercent,
};

bool isDateTag(uint16_t t) { return t == tag::DateTime || t == tag::DateTimeOriginal || t == tag::DateTimeDigitized; }

// A stored date that does not parse ("", "    :  :  ") is left out rather than copied.
bool validDate(const TiffEntry& e) {
    DateTime dt;
    return e.type == kTypeAscii && dt.ParseExif(e.text());
}

std::vector<double> matrixValues(const Matrix& m) { return m.v; }

std::vector<uint8_t> newUniqueId() {
    // 16 bytes that differ per file: a random device mixed with the clock.
    std::random_device random;
    std::seed_seq seed{random(), random(), random(), random(),
                       uint32_t(std::chrono::high_resolution_clock::now().time_since_epoch().count())};
    std::mt19937 mix(seed);
    std::vector<uint8_t> id(16);
    for (auto& b : id) b = uint8_t(mix() >> 24);
    return id;
}

void setPreviewInfo(Directory& dir, const PreviewInfo& info) {
    auto text = [&](uint16_t t, const std::string& s) {
        if (s.empty()) return;
        std::vector<uint8_t> bytes(s.begin(), s.end());
        dir.setBytes(t, kTypeByte, bytes);  // UTF-8 text, stored as bytes
    };
    text(tag::PreviewApplicationName, info.applicationName);
    text(tag::PreviewApplicationVersion, info.applicationVersion);
    text(tag::PreviewSettingsName, info.settingsName);
    dir.setLongs(tag::PreviewColorSpace, {uint32_t(info.colorSpace)});
    if (!info.dateTime.empty()) dir.setAscii(tag::PreviewDateTime, info.dateTime);
}

// Image structure tags of a preview, its data placed in the file now.
void writePreview(tiffwrite::Layout& file, Directory& dir, const Preview& preview, uint32_t subFileType) {
    dir.setLongs(tag::NewSubFileType, {subFileType});
    dir.setShortOrLong(tag::ImageWidth, preview.Width());
    dir.setShortOrLong(tag::ImageLength, preview.Height());
    dir.setShorts(tag::BitsPerSample, std::vector<uint16_t>(preview.Planes(), 8));
    dir.setShorts(tag::SamplesPerPixel, {uint16_t(preview.Planes())});
    dir.setShorts(tag::PlanarConfiguration, {1});
    dir.setShortOrLong(tag::RowsPerStrip, preview.Height());
    uint32_t offset, count;
    if (preview.IsCompressed()) {
        const auto& jpeg = static_cast<const JpegPreview&>(preview);
        dir.setShorts(tag::Compression, {kCompressionJPEG});
        dir.setShorts(tag::PhotometricInterpretation,
                      {uint16_t(preview.Planes() == 3 ? kPhotometricYCbCr : kPhotometricBlackIsZero)});
        if (preview.Planes() == 3) {
            dir.setShorts(tag::YCbCrSubSampling, {uint16_t(jpeg.chromaSubsampling), uint16_t(jpeg.chromaSubsampling)});
            dir.setShorts(tag::YCbCrPositioning, {1});
        }
        offset = file.addBlock(jpeg.data.data(), jpeg.data.size());
        count = uint32_t(jpeg.data.size());
    } else {
        const auto& image = *static_cast<const ImagePreview&>(preview).image;
        dir.setShorts(tag::Compression, {kCompressionNone});
        dir.setShorts(tag::PhotometricInterpretation,
                      {uint16_t(image.planes == 3 ? kPhotometricRGB : kPhotometricBlackIsZero)});
        const size_t size = size_t(image.width) * image.height * image.planes;
        offset = file.addBlock(image.pixels.data(), size);
        count = uint32_t(size);
    }
    dir.setLongs(tag::StripOffsets, {offset});
    dir.setLongs(tag::StripByteCounts, {count});
    setPreviewInfo(dir, preview.info);
}

// One tile of the raw image, edge tiles padded by repeating the last column and row.
std::vector<uint16_t> tileSamples(const Image& image, uint32_t tx, uint32_t ty) {
    const uint32_t planes = image.planes();
    std::vector<uint16_t> tile(size_t(kTileSize) * kTileSize * planes);
    const uint32_t x0 = tx * kTileSize, y0 = ty * kTileSize;
    const uint32_t w = std::min(kTileSize, image.width() - x0), h = std::min(kTileSize, image.height() - y0);
    for (uint32_t y = 0; y < kTileSize; ++y) {
        const uint16_t* src = image.row(y0 + std::min(y, h - 1)) + size_t(x0) * planes;
        uint16_t* dst = tile.data() + size_t(y) * kTileSize * planes;
        std::memcpy(dst, src, size_t(w) * planes * sizeof(uint16_t));
        for (uint32_t x = w; x < kTileSize; ++x)
            std::memcpy(dst + size_t(x) * planes, src + size_t(w - 1) * planes, planes * sizeof(uint16_t));
    }
    return tile;
}

// The raw image as tiles: lossless JPEG (a CFA tile as two interleaved components of half the
// width, so each predicts from its own colour) compressed in parallel, or plain samples.
std::vector<std::vector<uint8_t>> encodeTiles(const Image& image, bool cfa, bool uncompressed) {
    const uint32_t across = (image.width() + kTileSize - 1) / kTileSize;
    const uint32_t down = (image.height() + kTileSize - 1) / kTileSize;
    std::vector<std::vector<uint8_t>> tiles(size_t(across) * down);
    std::mutex failureLock;
    std::string failure;
    cv::parallel_for_(cv::Range(0, int(tiles.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const std::vector<uint16_t> s = tileSamples(image, uint32_t(i) % across, uint32_t(i) / across);
            try {
                if (uncompressed) {
                    std::vector<uint8_t> bytes(s.size() * 2);
                    storeSamplesLittleEndian(bytes.data(), s.data(), s.size());
                    tiles[size_t(i)] = std::move(bytes);
                } else if (cfa && image.planes() == 1) {
                    tiles[size_t(i)] = codec::encodeLosslessJpeg(s.data(), kTileSize / 2, kTileSize, 2, 16, 1);
                } else {
                    tiles[size_t(i)] = codec::encodeLosslessJpeg(s.data(), kTileSize, kTileSize, image.planes(), 16, 1);
                }
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> lock(failureLock);
                failure = e.what();
            }
        }
    });
    if (!failure.empty()) throwError(kErrorUnknown, "Cannot compress the raw image: " + failure);
    return tiles;
}

// The raw image's directory: its tiles (placed in the file now), its structure, levels,
// geometry and opcode list 3.
Directory rawDirectory(tiffwrite::Layout& file, const std::vector<std::vector<uint8_t>>& tiles, const Image& raw,
                       const Negative& negative, bool cfa, bool uncompressed) {
    const NegativeMetadata& meta = negative.metadata();
    const MosaicInfo& mosaic = negative.mosaicInfo();
    Directory rawDir;
    std::vector<uint32_t> offsets, counts;
    for (const auto& t : tiles) {
        offsets.push_back(file.addBlock(t.data(), t.size()));
        counts.push_back(uint32_t(t.size()));
    }
    rawDir.setLongs(tag::NewSubFileType, {kSubFileMain});
    rawDir.setShortOrLong(tag::ImageWidth, raw.width());
    rawDir.setShortOrLong(tag::ImageLength, raw.height());
    rawDir.setShorts(tag::BitsPerSample, std::vector<uint16_t>(raw.planes(), 16));
    rawDir.setShorts(tag::Compression, {uint16_t(uncompressed ? kCompressionNone : kCompressionJPEG)});
    // Anything that is not a mosaic (monochrome or demosaiced data) is linear raw.
    rawDir.setShorts(tag::PhotometricInterpretation, {uint16_t(cfa ? kPhotometricCFA : kPhotometricLinearRaw)});
    rawDir.setShorts(tag::SamplesPerPixel, {uint16_t(raw.planes())});
    rawDir.setShorts(tag::PlanarConfiguration, {1});
    rawDir.setShortOrLong(tag::TileWidth, kTileSize);
    rawDir.setShortOrLong(tag::TileLength, kTileSize);
    rawDir.setLongs(tag::TileOffsets, offsets);
    rawDir.setLongs(tag::TileByteCounts, counts);
    if (cfa) {
        rawDir.setShorts(tag::CFARepeatPatternDim, {uint16_t(mosaic.repeatRows), uint16_t(mosaic.repeatCols)});
        rawDir.setBytes(tag::CFAPattern, kTypeByte, mosaic.pattern);
        rawDir.setBytes(tag::CFAPlaneColor, kTypeByte, mosaic.planeColor);
        rawDir.setShorts(tag::CFALayout, {uint16_t(mosaic.layout)});
        if (mosaic.bayerGreenSplit) rawDir.setLongs(tag::BayerGreenSplit, {mosaic.bayerGreenSplit});
    }
    // The data is linear: stage 2 maps black to 0 and white to 65535.
    rawDir.setShorts(tag::BlackLevelRepeatDim, {1, 1});
    rawDir.setRationals(tag::BlackLevel, std::vector<URational>(raw.planes(), URational{0, 1}));
    rawDir.setShorts(tag::WhiteLevel, std::vector<uint16_t>(raw.planes(), 65535));
    rawDir.setRationals(tag::DefaultScale, {meta.defaultScaleH, meta.defaultScaleV});
    rawDir.setRationals(tag::BestQualityScale, {meta.bestQualityScale});
    // The crop as read is relative to the active area, which is what stage 2 kept; it must
    // still lie inside the image.
    const CropArea crop = defaultCropWithin(meta, raw.width(), raw.height());
    const bool same = crop.left == meta.defaultCropOriginH.value() && crop.top == meta.defaultCropOriginV.value() &&
                      crop.width == meta.defaultCropSizeH.value() && crop.height == meta.defaultCropSizeV.value();
    if (same) {
        rawDir.setRationals(tag::DefaultCropOrigin, {meta.defaultCropOriginH, meta.defaultCropOriginV});
        rawDir.setRationals(tag::DefaultCropSize, {meta.defaultCropSizeH, meta.defaultCropSizeV});
    } else {
        rawDir.setReals(tag::DefaultCropOrigin, {crop.left, crop.top}, false);
        rawDir.setReals(tag::DefaultCropSize, {crop.width, crop.height}, false);
    }
    const URational* uc = meta.defaultUserCrop;
    if (!(uc[0].value() == 0 && uc[1].value() == 0 && uc[2].value() == 1 && uc[3].value() == 1))
        rawDir.setRationals(tag::DefaultUserCrop, {uc[0], uc[1], uc[2], uc[3]});
    if (cfa) {
        rawDir.setRationals(tag::AntiAliasStrength, {meta.antiAliasStrength});
        if (meta.chromaBlurRadius.d != 0) rawDir.setRationals(tag::ChromaBlurRadius, {meta.chromaBlurRadius});
    }
    if (!negative.OpcodeList3().isEmpty()) {
        rawDir.setBytes(tag::OpcodeList3, kTypeUndefined, negative.OpcodeList3().Serialize());
    }
    return rawDir;
}

// Make, model, orientation and the descriptive and profile tags of IFD 0 as stored.
void setDescriptiveTags(Directory& ifd0, const Negative& negative) {
    const NegativeMetadata& meta = negative.metadata();
    if (!meta.make.empty()) ifd0.setAscii(tag::Make, meta.make);
    if (!meta.model.empty()) ifd0.setAscii(tag::Model, meta.model);
    ifd0.setShorts(tag::Orientation, {uint16_t(meta.orientation >= 1 && meta.orientation <= 8 ? meta.orientation : 1)});
    for (const TiffEntry& e : negative.ifd0Entries()) {
        if (!kCarriedIfd0Tags.count(e.tag)) continue;
        if (isDateTag(e.tag) && !validDate(e)) continue;
        if (e.type == kTypeAscii && e.text().empty()) continue;
        ifd0.setStored(e);
    }
}

// DNGVersion, DNGBackwardVersion (the lowest the content needs, at most `maxBackwardVersion`)
// and the camera's names.
void setVersionAndCamera(Directory& ifd0, const Negative& negative, uint32_t maxBackwardVersion) {
    const NegativeMetadata& meta = negative.metadata();
    uint32_t backward = kDNGVersion_1_1;
    if (!negative.OpcodeList3().isEmpty())
        backward = std::max({backward, kDNGVersion_1_3, negative.OpcodeList3().MinVersion(false)});
    backward = std::min(backward, std::max(maxBackwardVersion, kDNGVersion_1_1));
    ifd0.setBytes(tag::DNGVersion, kTypeByte, {1, 4, 0, 0});
    std::vector<uint8_t> backwardBytes;
    appendU32(backwardBytes, backward, kBigEndian);  // one byte per part of the version
    ifd0.setBytes(tag::DNGBackwardVersion, kTypeByte, backwardBytes);
    const std::string unique = meta.uniqueCameraModel.empty()
                                   ? (meta.model.empty() ? std::string("Unknown camera") : meta.model)
                                   : meta.uniqueCameraModel;
    ifd0.setAscii(tag::UniqueCameraModel, unique);
    if (!meta.localizedCameraModel.empty()) ifd0.setAscii(tag::LocalizedCameraModel, meta.localizedCameraModel);
    if (!meta.cameraSerialNumber.empty()) ifd0.setAscii(tag::CameraSerialNumber, meta.cameraSerialNumber);
}

// The colour matrices and white balance of a colour negative, then the baseline values, the
// lens and the noise profile.
void setColorAndBaseline(Directory& ifd0, const Negative& negative) {
    const NegativeMetadata& meta = negative.metadata();
    const uint32_t channels = meta.colorChannels;
    auto matrixTag = [&](uint16_t t, const Matrix& m, uint32_t rows, uint32_t cols) {
        if (!m.isEmpty() && m.rows == rows && m.cols == cols) ifd0.setReals(t, matrixValues(m), true);
    };
    if (channels > 1) {
        matrixTag(tag::ColorMatrix1, meta.colorMatrix1, channels, 3);
        matrixTag(tag::ColorMatrix2, meta.colorMatrix2, channels, 3);
        matrixTag(tag::CameraCalibration1, meta.cameraCalibration1, channels, channels);
        matrixTag(tag::CameraCalibration2, meta.cameraCalibration2, channels, channels);
        matrixTag(tag::ForwardMatrix1, meta.forwardMatrix1, 3, channels);
        matrixTag(tag::ForwardMatrix2, meta.forwardMatrix2, 3, channels);
        matrixTag(tag::ReductionMatrix1, meta.reductionMatrix1, 3, channels);
        matrixTag(tag::ReductionMatrix2, meta.reductionMatrix2, 3, channels);
        if (ifd0.has(tag::ColorMatrix1) && meta.calibrationIlluminant1)
            ifd0.setShorts(tag::CalibrationIlluminant1, {uint16_t(meta.calibrationIlluminant1)});
        if (ifd0.has(tag::ColorMatrix2) && meta.calibrationIlluminant2)
            ifd0.setShorts(tag::CalibrationIlluminant2, {uint16_t(meta.calibrationIlluminant2)});
        if (meta.analogBalance.size() == channels) ifd0.setRationals(tag::AnalogBalance, meta.analogBalance);
        if (meta.asShotNeutral.size() == channels) ifd0.setRationals(tag::AsShotNeutral, meta.asShotNeutral);
        else if (meta.hasAsShotWhiteXY) ifd0.setRationals(tag::AsShotWhiteXY, {meta.asShotWhiteXY[0], meta.asShotWhiteXY[1]});
    }
    ifd0.setSRationals(tag::BaselineExposure, {meta.baselineExposure.d ? meta.baselineExposure : SRational{0, 1}});
    ifd0.setRationals(tag::BaselineNoise, {meta.baselineNoise});
    ifd0.setRationals(tag::BaselineSharpness, {meta.baselineSharpness});
    ifd0.setRationals(tag::LinearResponseLimit, {meta.linearResponseLimit});
    ifd0.setRationals(tag::ShadowScale, {meta.shadowScale});
    const Exif& exif = negative.exif();
    if (exif.lensInfo[0].d && exif.lensInfo[1].d)
        ifd0.setRationals(tag::LensInfo, {exif.lensInfo[0], exif.lensInfo[1], exif.lensInfo[2], exif.lensInfo[3]});
    if (negative.noiseProfile().IsValid()) {
        std::vector<double> values;
        for (const auto& f : negative.noiseProfile().functions()) {
            values.push_back(f.scale);
            values.push_back(f.offset);
        }
        ifd0.setDoubles(tag::NoiseProfile, values);
    }
}

// A new RawDataUniqueID, the original file's name and the XMP packet.
void setIdentity(Directory& ifd0, const Negative& negative) {
    const NegativeMetadata& meta = negative.metadata();
    ifd0.setBytes(tag::RawDataUniqueID, kTypeByte, newUniqueId());
    if (!meta.originalRawFileName.empty() && !ifd0.has(tag::OriginalRawFileName))
        ifd0.setAscii(tag::OriginalRawFileName, meta.originalRawFileName);
    if (!negative.xmpPacket().empty()) ifd0.setBytes(tag::XMP, kTypeByte, negative.xmpPacket());
}

// The EXIF and GPS directories as stored, placed in the file now (pointers to further
// directories and the maker note, whose inner offsets would point into the old file, are left
// out).
void carryExifAndGps(tiffwrite::Layout& file, Directory& ifd0, const Negative& negative) {
    auto carry = [&](const std::vector<TiffEntry>& entries, uint16_t pointerTag) {
        Directory dir;
        for (const TiffEntry& e : entries) {
            if (e.tag == tag::InteroperabilityIFD || e.tag == tag::MakerNote || e.type == kTypeIfd) continue;
            if (isDateTag(e.tag) && !validDate(e)) continue;
            dir.setStored(e);
        }
        if (!dir.empty()) ifd0.setLongs(pointerTag, {file.addDirectory(dir)});
    };
    carry(negative.exifEntries(), tag::ExifIFD);
    carry(negative.gpsEntries(), tag::GPSIFD);
}

}  // namespace

void ImageWriter::WriteDNG(Host&, OutputStream& stream, const Negative& negative, const PreviewList* previews,
                           uint32_t maxBackwardVersion, bool uncompressed) {
    const Image* raw = negative.RawImage();
    if (raw == nullptr || raw->isEmpty()) throwError(kErrorUnknown, "The negative has no raw image to write");
    if (raw->planes() < 1 || raw->planes() > 4) throwError(kErrorUnknown, "The raw image has an unsupported number of planes");
    const MosaicInfo& mosaic = negative.mosaicInfo();
    const bool cfa = raw->planes() == 1 && mosaic.repeatRows > 0 && mosaic.repeatCols > 0 &&
                     mosaic.pattern.size() == size_t(mosaic.repeatRows) * mosaic.repeatCols;
    const size_t previewCount = previews ? previews->Count() : 0;

    tiffwrite::Layout file;
    const auto tiles = encodeTiles(*raw, cfa, uncompressed);  // referenced by the layout
    const Directory rawDir = rawDirectory(file, tiles, *raw, negative, cfa, uncompressed);

    // Previews after the first: SubIFDs after the raw one.
    std::vector<Directory> previewDirs(previewCount > 1 ? previewCount - 1 : 0);
    for (size_t i = 1; i < previewCount; ++i) writePreview(file, previewDirs[i - 1], (*previews)[i], kSubFilePreview);

    // IFD 0: the thumbnail (or, with no preview at all, the raw image itself).
    Directory ifd0;
    const bool rawInIfd0 = previewCount == 0;
    if (rawInIfd0) ifd0 = rawDir;
    else writePreview(file, ifd0, (*previews)[0], kSubFilePreview);
    setDescriptiveTags(ifd0, negative);
    setVersionAndCamera(ifd0, negative, maxBackwardVersion);
    setColorAndBaseline(ifd0, negative);
    setIdentity(ifd0, negative);
    carryExifAndGps(file, ifd0, negative);

    // Child directories, then IFD 0.
    if (!rawInIfd0) {
        std::vector<uint32_t> subIfds{file.addDirectory(rawDir)};
        for (const Directory& d : previewDirs) subIfds.push_back(file.addDirectory(d));
        std::vector<uint8_t> bytes;
        for (uint32_t o : subIfds) tiffwrite::putU32(bytes, o);
        ifd0.set(tag::SubIFDs, kTypeLong, uint32_t(subIfds.size()), bytes);
    }
    file.setFirstIfd(file.addDirectory(ifd0));
    file.writeTo([&](const uint8_t* data, size_t size) { stream.Put(data, size); });
}

}  // namespace dng
