#pragma once
// Reads a DNG held in memory the way the engine reads a file.

#include <memory>
#include <string>
#include <vector>

#include "dng/host.h"
#include "dng/info.h"
#include "dng/negative.h"
#include "dng/reader.h"
#include "dng/stream.h"

namespace fixture {

struct ReadResult {
    int32_t code = -1;
    dng::Host host;
    dng::Info info;
    std::unique_ptr<dng::Negative> negative;
};

inline std::unique_ptr<ReadResult> readDng(const std::vector<uint8_t>& bytes, const std::string& name = "fixture.dng") {
    auto r = std::make_unique<ReadResult>();
    dng::MemoryStream stream(bytes, name);
    r->code = dng::readNegative(stream, r->host, r->info, r->negative, dng::DngOptions());
    return r;
}

// The samples of an image, row after row.
inline std::vector<uint16_t> pixelsOf(const dng::Image& image) {
    return std::vector<uint16_t>(image.data(), image.data() + image.rowSamples() * image.height());
}

inline std::string dataFile(const char* name) { return std::string(QUORVEL_TEST_DATA_DIR) + "/dng/" + name; }

inline std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace fixture
