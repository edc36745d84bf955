#pragma once
// Conversion of a camera raw file to DNG: LibRaw reads the file, its Bayer mosaic and metadata
// become a negative, and the DNG writer writes it with a thumbnail and a preview.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace converter {

// A conversion that cannot be done; what() is one line for the user.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a conversion speaks while it works.
struct Hooks {
    // A line for the user about something the conversion made up for; it goes on.
    std::function<void(const std::string&)> warn = [](const std::string&) {};
    // The one line of a conversion whose decoding overran its time and does not stop when
    // asked; the process must end there (the function does not return).
    std::function<void(const std::string&)> abandon;
};

// The output path for `input` in `folder`: the input's file name up to its first ".", with
// ".dng" (so ".dng" for a name that starts with "."). Paths are the file system's bytes, used as
// they are.
std::string outputPathFor(const std::string& folder, const std::string& input);

// The mosaic of `input` (any raw format LibRaw reads) as a minimal DNG in memory: the visible
// area of the 2 x 2 Bayer mosaic as stored, black and white levels, the CFA pattern LibRaw
// reports, colour matrix, as-shot white, orientation, make, model, and the EXIF and DNG tags for
// what LibRaw read of the exposure, the lens, the camera body and the picture's description.
// Throws ConvertError for unreadable files and for anything that is not a red-green-blue 2 x 2
// Bayer mosaic (X-Trans, three-colour sensors, demosaiced data).
// Damaged or incomplete raw data (a data error LibRaw reports, a read past the end of the file),
// a mosaic beyond LibRaw's memory limit and decoding that overruns its time are refused too.
std::vector<uint8_t> rawToMinimalDng(const std::string& input, const Hooks& hooks);

// The whole conversion: reads `input`, writes `output` (atomically) with previews. Throws
// ConvertError, leaving it untouched, when a file (or link) named `output` exists.
void convertFile(const std::string& input, const std::string& output, const Hooks& hooks);

}  // namespace converter
