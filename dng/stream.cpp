#include "dng/stream.h"

#include <QFile>
#include <QString>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "dng/exception.h"

namespace dng {

void Stream::read(uint64_t offset, void* dst, size_t size) {
    if (size == 0) return;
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
    file_ = std::fopen(localPath.c_str(), "rb");
    if (!file_) throwError(kErrorUnknown, "Cannot open file " + name() + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        throwError(kErrorUnknown, "Cannot open file " + name() + ": it is not a regular file");
    }
    if (bufferSize) std::setvbuf(file_, nullptr, _IOFBF, bufferSize);
    if (fseeko(file_, 0, SEEK_END) != 0) {
        close();
        throwError(kErrorUnknown, "Cannot read file " + name());
    }
    off_t end = ftello(file_);
    length_ = end > 0 ? uint64_t(end) : 0;
}

FileStream::~FileStream() { close(); }

void FileStream::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void FileStream::doRead(uint64_t offset, void* dst, size_t size) {
    if (!file_) throwError(kErrorUnknown, "Read from closed file " + name());
    if (position_ != offset && fseeko(file_, off_t(offset), SEEK_SET) != 0)
        throwError(kErrorUnknown, "Cannot seek in file " + name());
    size_t got = std::fread(dst, 1, size, file_);
    position_ = offset + got;
    if (got != size) {
        position_ = UINT64_MAX;
        throwBadFormat("Unexpected end of file in " + name() + " at offset " + std::to_string(offset + got));
    }
}

void MemoryStream::doRead(uint64_t offset, void* dst, size_t size) {
    std::memcpy(dst, bytes_.data() + offset, size);
}

}  // namespace dng
