#pragma once
// The machine's tag in the names of files that a clean-up later judges by process id.

#include <string>

namespace dng {

// Eight lowercase hex digits that name this machine and its process-id space: a hash of the
// machine id (/etc/machine-id), the host name and the process-id namespace. A process id in a
// name says whether its writer still runs only on the machine that made it; on a folder shared
// between machines (a home over NFS) a clean-up touches only names that carry this tag. Computed
// once per process; safe in file names.
const std::string& machineTag();

}  // namespace dng
