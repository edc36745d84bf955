#include "dng/machine.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace dng {

namespace {

std::string firstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Disk and memory file systems that only this kernel mounts read-write. Anything else (NFS,
// SMB, FUSE, a cluster file system, a type not listed) counts as shared between machines.
bool localFileSystem(long type) {
    switch (static_cast<unsigned long>(type) & 0xffffffffUL) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0xF2F52010:  // f2fs
        case 0x2FC12FC1:  // zfs
        case 0xCA451A4E:  // bcachefs
        case 0x52654973:  // reiserfs
        case 0x3153464A:  // jfs
        case 0x01021994:  // tmpfs
        case 0x858458F6:  // ramfs
        case 0x794C7630:  // overlayfs (a container's root)
        case 0xF15F:      // ecryptfs (an encrypted home)
        case 0x4D44:      // vfat
        case 0x2011BAB0:  // exfat
        case 0x5346544E:  // ntfs
        case 0x7366746E:  // ntfs3
            return true;
        default:
            return false;
    }
}

}  // namespace

const std::string& machineTag() {
    static const std::string tag = [] {
        // The machine id alone is shared by cloned images and containers, the host name alone is
        // often "localhost"; containers of one machine differ in their process-id namespace.
        std::string identity = firstLine("/etc/machine-id");
        if (identity.empty()) identity = firstLine("/var/lib/dbus/machine-id");
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0) identity += std::string("\n") + host;
        struct stat ns;
        if (::stat("/proc/self/ns/pid", &ns) == 0)
            identity += "\n" + std::to_string(uint64_t(ns.st_dev)) + ":" + std::to_string(uint64_t(ns.st_ino));
        uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (unsigned char c : identity) hash = (hash ^ c) * 1099511628211ull;
        char text[9];
        std::snprintf(text, sizeof text, "%08x", unsigned(uint32_t(hash ^ (hash >> 32))));
        return std::string(text);
    }();
    return tag;
}

LockResult tryLock(int fd, bool write) {
    struct flock lock {};
    lock.l_type = write ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file, however long it grows
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return LockResult::Taken;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EACCES ? LockResult::HeldByOther : LockResult::Unavailable;
    }
}

long fileSystemType(int fd) {
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 ? long(fs.f_type) : 0;
}

bool lockShowsOwner(const std::string& tag, long fsType) {
    return localFileSystem(fsType) || tag == machineTag();
}

bool goneByProcessId(const std::string& tag, long pid) {
    if (tag != machineTag() || pid <= 0 || pid == long(::getpid())) return false;
    return ::kill(pid_t(pid), 0) != 0 && errno != EPERM;
}

}  // namespace dng
