#include "dng/machine.h"

#include <cstdint>
#include <cstdio>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace dng {

namespace {

std::string firstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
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

}  // namespace dng
