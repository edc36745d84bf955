#pragma once
// Telling the leftovers of a program that ended (killed, crashed, its machine stopped) from the
// files of one that still runs: the machine's tag in their names, and a lock held on them.

#include <string>

namespace dng {

// Eight lowercase hex digits that name this machine and its process-id space: a hash of the
// machine id (/etc/machine-id), the host name and the process-id namespace. Names made with it
// and a process id are unique among the programs that run at one time, also across containers of
// one machine and machines sharing a folder. Computed once per process; safe in file names.
const std::string& machineTag();

// Whether a file's maker still runs is told by a lock it holds for as long as it uses the file:
// an open-file-description lock over the whole file. It goes with the file's last descriptor,
// however the program ends, and every process of this kernel sees it, whatever its namespaces;
// process ids and the tag above tell nothing across a container or a reboot. NFS carries it to
// the server, so that the server and its other clients see it too.
enum class LockResult {
    Taken,        // held by this descriptor now
    HeldByOther,  // another open of the file holds a conflicting lock
    Unavailable,  // the file system takes no locks
};

// Takes the lock on `fd` without waiting: a write lock, which its maker holds (`fd` open for
// writing), or a read lock, enough for a clean-up to know that the maker is gone.
LockResult tryLock(int fd, bool write);

// The type of the file system that holds `fd` (statfs's f_type); 0 when it cannot be told.
long fileSystemType(int fd);

// Whether the lock of a leftover whose name carries `tag`, on a file system of type `fsType`,
// tells whether its maker still runs. On a local disk it always does: every program that can
// hold it runs on this kernel. A file system that other machines may share (NFS, SMB, FUSE, a
// cluster file system, or one whose type is not known) may not carry one machine's lock to
// another, so there only this machine's own leftovers (`tag` == machineTag()) are judged.
bool lockShowsOwner(const std::string& tag, long fsType);

// Whether the maker of a leftover whose name carries `tag` and the process id `pid` is gone, told
// without a lock (its file system takes none, or its maker held none): only for this machine's
// own names, by that process id no longer running here. Weaker than a lock: a process id that
// comes again after a reboot keeps the leftover, and so do names made in another container.
bool goneByProcessId(const std::string& tag, long pid);

}  // namespace dng
