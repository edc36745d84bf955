/*
 * Opens and reads random-access input. openRegularFile checks that a path is a regular file both
 * by name and on the opened descriptor. FileStream wraps that descriptor in a buffered stdio FILE,
 * and MemoryStream copies out of a byte vector. Stream::read checks each request against length()
 * before handing it to the subclass's doRead, so every doRead may assume an in-range, non-empty
 * request. FileStream remembers where its last read ended, so that reads in sequence skip the
 * seek.
 */
#include "dng/stream.h"

#include <QFile>
#include <QString>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dng/exception.h"

namespace dng {

std::string notARegularFileReason(mode_t mode) {
    if (S_ISREG(mode)) return std::string();
    const char* kind = S_ISFIFO(mode)                     ? "a named pipe"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISDIR(mode)                    ? "a folder"
                       : S_ISSOCK(mode)                   ? "a socket"
                                                          : nullptr;
    // A null kind, for any type not named above, gets the generic wording.
    return kind ? std::string("it is ") + kind + ", not a regular file" : "it is not a regular file";
}

int openRegularFile(const std::string& localPath, std::string& why, uint64_t* size) {
    struct stat st {};
    // What the name shows now is refused without opening it at all: opening some devices has
    // effects of its own (a tape rewinds, a terminal becomes the controlling one).
    if (::stat(localPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = notARegularFileReason(st.st_mode);
        return -1;
    }
    // The name may have changed since the stat, so these flags keep opening whatever stands there
    // now harmless: O_NONBLOCK returns at once from a pipe with no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(localPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // This check on the descriptor is the one that decides; the stat above only judged the name.
    if (!S_ISREG(st.st_mode)) {
        why = notARegularFileReason(st.st_mode);
        ::close(fd);
        return -1;
    }
    // A regular file never waits; reads go on in the ordinary mode.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // A negative st_size is taken as an empty file.
    if (size) *size = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    return fd;
}

void Stream::read(uint64_t offset, void* dst, size_t size) {
    if (size == 0) return;
    // Written as a subtraction so that offset plus size cannot wrap: with length 100, offset 90
    // and size 20, 20 > 10 throws.
    if (offset > length() || size > length() - offset)
        throwBadFormat("Unexpected end of file in " + name() + ": " + std::to_string(size) +
                       " bytes wanted at offset " + std::to_string(offset) + ", file has " +
                       std::to_string(length()));
    doRead(offset, dst, size);
}

std::vector<uint8_t> Stream::readBytes(uint64_t offset, size_t size) {
    if (offset > length() || size > length() - offset)
        read(offset, nullptr, size);  // throws the end-of-file error
    std::vector<uint8_t> out(size);
    read(offset, out.data(), size);
    return out;
}

FileStream::FileStream(const std::wstring& path, size_t bufferSize)
    : Stream(QString::fromStdWString(path).toStdString()) {
    open(QFile::encodeName(QString::fromStdWString(path)).toStdString(), bufferSize);
}

FileStream::FileStream(const std::string& utf8Path, size_t bufferSize) : Stream(utf8Path) {
    open(QFile::encodeName(QString::fromStdString(utf8Path)).toStdString(), bufferSize);
}

void FileStream::open(const std::string& localPath, size_t bufferSize) {
    std::string why;
    uint64_t size = 0;
    const int fd = openRegularFile(localPath, why, &size);
    if (fd < 0) throwError(kErrorUnknown, "Cannot open file " + name() + ": " + why);
    // On success the FILE owns the descriptor and fclose will close it; on failure it is closed
    // here.
    file_ = ::fdopen(fd, "rb");
    if (!file_) {
        const int error = errno;
        ::close(fd);
        throwError(kErrorUnknown, "Cannot open file " + name() + ": " + std::strerror(error));
    }
    // setvbuf must come before any input on the FILE, so it follows fdopen directly; a zero size
    // keeps the stdio default.
    if (bufferSize) std::setvbuf(file_, nullptr, _IOFBF, bufferSize);
    length_ = size;
}

FileStream::~FileStream() { close(); }

void FileStream::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void FileStream::doRead(uint64_t offset, void* dst, size_t size) {
    if (!file_) throwError(kErrorUnknown, "Read from closed file " + name());
    // position_ starts at UINT64_MAX, so the first read always seeks; a read that starts where the
    // last one ended skips fseeko and keeps the buffer.
    if (position_ != offset && fseeko(file_, off_t(offset), SEEK_SET) != 0)
        throwError(kErrorUnknown, "Cannot seek in file " + name());
    size_t got = std::fread(dst, 1, size, file_);
    position_ = offset + got;
    if (got != size) {
        // After a short read the position is unknown, so the next read is forced to seek.
        position_ = UINT64_MAX;
        throwBadFormat("Unexpected end of file in " + name() + " at offset " + std::to_string(offset + got));
    }
}

void MemoryStream::doRead(uint64_t offset, void* dst, size_t size) {
    // No checks here: Stream::read has already confirmed that offset + size lies within bytes_.
    std::memcpy(dst, bytes_.data() + offset, size);
}

}  // namespace dng
