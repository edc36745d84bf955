#pragma once
// Dates and times as DNG files carry them (EXIF "YYYY:MM:DD HH:MM:SS", sub-seconds, offsets).

#include <cstdint>
#include <string>

namespace dng {

struct DateTime {
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool IsValid() const;
    // Parses "YYYY:MM:DD HH:MM:SS" (also with '-' in the date); false when it is not one.
    bool ParseExif(const std::string& text);
    std::string EncodeExif() const;  // "YYYY:MM:DD HH:MM:SS"
};

// A date-time with optional sub-seconds and time zone.
struct DateTimeInfo {
    DateTime dateTime;
    std::string subseconds;           // digits, as in SubSecTime
    bool hasZone = false;
    int32_t zoneMinutes = 0;          // offset from UTC, east positive
    bool IsValid() const { return dateTime.IsValid(); }
    // The current local date, time and zone.
    static DateTimeInfo CurrentDateTimeAndZone();
    // "YYYY-MM-DDTHH:MM:SS[.sss][+HH:MM|Z]"
    std::string Encode_ISO_8601() const;
};

}  // namespace dng
