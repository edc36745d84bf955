#pragma once
// Random-access input streams: a file (buffered) or a block of memory.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/types.h>

namespace dng {

// Why a file of type `mode` (st_mode) is not read as a file, such as "it is a named pipe, not a
// regular file"; empty for a regular file.
std::string notARegularFileReason(mode_t mode);

// Opens `localPath` (the file system's own bytes) for reading when it is a regular file, or a
// link to one, and gives its descriptor (close-on-exec) and, when `size` is given, its length.
// A named pipe, a device, a socket or a folder is refused before any byte is read, and the open
// never waits: a pipe without a writer would otherwise block the reader for ever. The type is
// checked on the opened descriptor itself, so a name swapped meanwhile cannot slip through.
// Returns -1 with the reason (without the path) in `why` on failure.
int openRegularFile(const std::string& localPath, std::string& why, uint64_t* size = nullptr);

class Stream {
public:
    virtual ~Stream() = default;
    // Total length in bytes.
    virtual uint64_t length() const = 0;
    // Reads exactly `size` bytes at `offset`; throws kErrorBadFormat naming the stream when the
    // range lies (partly) beyond the end.
    void read(uint64_t offset, void* dst, size_t size);
    std::vector<uint8_t> readBytes(uint64_t offset, size_t size);
    // A name for messages: the file path, or "<memory>".
    const std::string& name() const { return name_; }

protected:
    explicit Stream(std::string name) : name_(std::move(name)) {}
    virtual void doRead(uint64_t offset, void* dst, size_t size) = 0;

private:
    std::string name_;
};

// A file opened for input with a read buffer of `bufferSize` bytes (8192 by default). Throws
// Exception(kErrorUnknown, "Cannot open file ...") when the file cannot be opened or is not a
// regular file (openRegularFile). The file is
// closed by the destructor or by close().
class FileStream : public Stream {
public:
    explicit FileStream(const std::wstring& path, size_t bufferSize = 8192);
    explicit FileStream(const std::string& utf8Path, size_t bufferSize = 8192);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    uint64_t length() const override { return length_; }
    void close();

protected:
    void doRead(uint64_t offset, void* dst, size_t size) override;

private:
    void open(const std::string& localPath, size_t bufferSize);
    std::FILE* file_ = nullptr;
    uint64_t length_ = 0;
    uint64_t position_ = UINT64_MAX;
};

// A stream over bytes held in memory (copied in).
class MemoryStream : public Stream {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes, std::string name = "<memory>")
        : Stream(std::move(name)), bytes_(std::move(bytes)) {}
    uint64_t length() const override { return bytes_.size(); }

protected:
    void doRead(uint64_t offset, void* dst, size_t size) override;

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace dng
