#pragma once
// The EXIF values the engine and the writer use, decoded; the whole directory is kept as stored
// in Negative::exifEntries() for writing.

#include <cstdint>
#include <string>
#include <vector>

#include "dng/date_time.h"
#include "dng/types.h"

namespace dng {

struct Exif {
    std::vector<uint32_t> isoSpeedRatings;   // ISOSpeedRatings / PhotographicSensitivity
    URational exposureTime;                  // seconds; 0/0 when absent
    URational fNumber;
    URational focalLength;                   // mm
    SRational exposureBias;
    uint32_t focalLengthIn35mm = 0;
    DateTimeInfo dateTime;                   // IFD0 DateTime (+ SubSecTime, OffsetTime)
    DateTimeInfo dateTimeOriginal;           // + SubSecTimeOriginal, OffsetTimeOriginal
    DateTimeInfo dateTimeDigitized;
    std::string make, model, software, artist, copyright, imageDescription;
    std::string lensMake, lensModel, lensSerialNumber, cameraSerialNumber;
    URational lensInfo[4];                   // min/max focal length, min/max f-number; 0/0 absent
    uint32_t exposureProgram = 0, meteringMode = 0, flash = 0, whiteBalance = 0;

    // The first ISO speed rating, 0 when the file gives none.
    uint32_t ISOSpeed() const { return isoSpeedRatings.empty() ? 0 : isoSpeedRatings[0]; }
};

}  // namespace dng
