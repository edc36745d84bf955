#pragma once
// Writing DNG files: output streams and the writer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dng/preview.h"

namespace dng {

class Host;
class Negative;
class Image;

// Where a written file goes.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    // Appends bytes; throws dng::Exception when they cannot be written.
    virtual void Put(const void* data, size_t size) = 0;
};

// Bytes collected in memory.
class MemoryOutputStream : public OutputStream {
public:
    void Put(const void* data, size_t size) override;
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// Makes the folder `nativePath` (the file system's bytes) with its missing parents, as mkdir -p
// does, following the symbolic links of its path only where AtomicFileOutputStream does, and
// making nothing where a link whose target is missing points. Throws dng::Exception (100000) with
// the reason when a link is refused or leads nowhere, or a folder cannot be made.
void createFolders(const std::string& nativePath);

// A file written all or nothing: the bytes go to a new temporary file in the target's folder,
// named "<target name>.<machine tag>-<pid>-<counter>-<8 hex digits>.tmp" (machineTag), or where
// that passes the folder's limit on names, the target's name cut to fit and "-<hash of the whole
// name>" before ".tmp"; Commit() flushes it to disk and renames it over the target. Until then an earlier file of that
// name is untouched; a stream destroyed without Commit() removes its temporary file. The stream
// holds a lock on its temporary (dng::tryLock) until it is renamed or removed, and opening a
// stream removes the target's temporaries whose lock nobody holds: those of writes that were
// killed, in whatever container, before whatever reboot (on a folder other machines may share,
// only this machine's).
// A symbolic link is kept: the file it names is written, in that file's folder. Each link of the
// path, the folders' as the file's own, is followed only where the kernel's protected-symlinks
// rule would: in a sticky world-writable folder, only when it belongs to this user or to the
// folder's owner. What stands at the target must be a regular file (or nothing): a named pipe, a
// device, a socket or a folder is refused and left alone, when the stream is opened and again,
// without following a link, at Commit. An existing target this user may not write is refused; a
// replaced one keeps its permission bits (and, as root, its owner and group), unless another user
// left it in a sticky world-writable folder.
// Throws dng::Exception (100000) with the system's reason when the file cannot be created,
// written or renamed, or with the refusal.
class AtomicFileOutputStream : public OutputStream {
public:
    explicit AtomicFileOutputStream(const std::wstring& path, size_t bufferSize = 8192);
    explicit AtomicFileOutputStream(const std::string& utf8Path, size_t bufferSize = 8192);
    // A target named in the file system's own bytes (as QFile::encodeName gives them), for
    // names that are not valid UTF-8.
    static std::unique_ptr<AtomicFileOutputStream> forNativePath(const std::string& nativePath,
                                                                 size_t bufferSize = 8192);
    ~AtomicFileOutputStream() override;
    AtomicFileOutputStream(const AtomicFileOutputStream&) = delete;
    AtomicFileOutputStream& operator=(const AtomicFileOutputStream&) = delete;

    void Put(const void* data, size_t size) override;
    // With `replaceExisting` false the target must not exist when the file takes its name: a
    // file of that name, even one made meanwhile, is kept, and Commit throws (the temporary
    // file goes with the stream).
    void Commit(bool replaceExisting = true);
    const std::string& path() const { return path_; }
    const std::string& temporaryPath() const { return tempPath_; }

private:
    AtomicFileOutputStream() = default;
    void open(const std::string& path, size_t bufferSize);
    void openTemporary(const std::string& path, size_t bufferSize);
    // Takes the new temporary's lock; false when a clean-up removed the file before that.
    bool lockTemporary();
    void writeAll(const uint8_t* data, size_t size);
    void flushBuffer();
    void discard();
    std::string path_, tempPath_;  // as shown in messages
    int folderFd_ = -1;            // the target's folder, held from the open to the rename
    std::string name_, tempName_;  // in that folder
    int fd_ = -1;
    int lockFd_ = -1;  // holds the temporary's lock
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    bool committed_ = false;
};

constexpr uint32_t kDNGVersion_1_1 = 0x01010000, kDNGVersion_1_3 = 0x01030000, kDNGVersion_1_4 = 0x01040000;

class ImageWriter {
public:
    // JPEG-encodes a rendered picture into `preview` (its size, planes and data; the caller
    // fills its information). `quality` is on the 0..12 scale, mapped to libjpeg qualities
    // 0:10 1:20 2:30 3:40 4:50 5:60 6:70 7:77 8:84 9:90 10:94 11:97 12:100 (values outside
    // 0..12 are clamped); RGB keeps full-size chroma from quality 9 on.
    void EncodeJPEGPreview(Host& host, const RenderedImage& image, JpegPreview& preview, int quality);

    // Writes the negative as a DNG file: IFD 0 holds the first preview (the thumbnail) and the
    // negative's metadata, a raw SubIFD the kept raw image (16-bit, lossless-JPEG tiles of
    // 256 x 256 compressed in parallel, or uncompressed when asked) with black level 0 and white
    // level 65535, one SubIFD per further preview; EXIF, GPS and XMP are carried over, a new
    // RawDataUniqueID is made, no raw-image digest is written. DNGBackwardVersion is the lowest
    // version the content needs, at most `maxBackwardVersion`.
    // Throws dng::Exception when the negative has no raw image or the stream fails.
    void WriteDNG(Host& host, OutputStream& stream, const Negative& negative, const PreviewList* previews,
                  uint32_t maxBackwardVersion = kDNGVersion_1_4, bool uncompressed = false);
};

// The libjpeg quality (1..100) used for a 0..12 preview quality.
int jpegQualityFor(int quality);

}  // namespace dng
