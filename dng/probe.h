#pragma once
// The resolution probe: the output size of a DNG from its header alone, for files the user adds
// while frame readers may be reading on other threads.

#include <cstdint>
#include <string>

namespace dng {

// Parses the header of the DNG at `path` on a fresh host (parseDngInfo with the default options)
// and gives its output size (dngOutputSize of the main raw directory). xmpLock is held for
// writing from the XMP toolkit's initialisation to its termination, so that no frame reader is
// inside the toolkit meanwhile. Returns parseDngInfo's code: 0, or 100006 for a file that is not
// a valid DNG, which is also the code of any error the parse throws. Never throws; `width` and
// `height` are written unless the code is 100006.
int32_t probeDngResolution(const std::wstring& path, int32_t& width, int32_t& height);

}  // namespace dng
