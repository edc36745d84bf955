/*
 * Converts dates between EXIF text, a range-checked field form and ISO 8601 text, and reads the
 * current local date, time and zone. ParseExif fills a scratch DateTime and copies it into the
 * object only once the separators and IsValid pass, so a failed parse leaves the object unchanged.
 */
#include "dng/date_time.h"

#include <cstdio>
#include <ctime>

namespace dng {

bool DateTime::IsValid() const {
    // Checks ranges only: day 31 passes for any month, and second 60 admits a leap second.
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 &&
           hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 60;
}

bool DateTime::ParseExif(const std::string& text) {
    DateTime t;
    char s1 = 0, s2 = 0;
    // Five fields (the date) are enough: "2021:03:04" parses as midnight, its time fields left at
    // 0.
    if (std::sscanf(text.c_str(), "%4d%c%2d%c%2d %2d:%2d:%2d", &t.year, &s1, &t.month, &s2, &t.day, &t.hour,
                    &t.minute, &t.second) < 5)
        return false;
    // Both date separators must be the same, so "2021:03-04" is refused.
    if (!((s1 == ':' || s1 == '-') && s1 == s2) || !t.IsValid()) return false;
    *this = t;
    return true;
}

std::string DateTime::EncodeExif() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return buf;
}

DateTimeInfo DateTimeInfo::CurrentDateTimeAndZone() {
    DateTimeInfo info;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    info.dateTime = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec};
    info.hasZone = true;
    // tm_gmtoff is in seconds east of UTC, so 19800 becomes 330 minutes.
    info.zoneMinutes = int32_t(local.tm_gmtoff / 60);
    return info;
}

std::string DateTimeInfo::Encode_ISO_8601() const {
    if (!IsValid()) return {};
    char buf[64];
    const DateTime& t = dateTime;
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    std::string s = buf;
    if (!subseconds.empty()) s += "." + subseconds;
    if (hasZone) {
        if (zoneMinutes == 0) {
            s += "Z";
        } else {
            int m = zoneMinutes < 0 ? -zoneMinutes : zoneMinutes;
            // The sign and the magnitude are written separately, so -330 becomes "-05:30".
            std::snprintf(buf, sizeof buf, "%c%02d:%02d", zoneMinutes < 0 ? '-' : '+', m / 60, m % 60);
            s += buf;
        }
    }
    return s;
}

}  // namespace dng
