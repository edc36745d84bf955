/*
 * Measures and intersects Rects. Width and height come from span, which works in 64 bits so that
 * extreme coordinates cannot wrap, and intersect turns any empty overlap into a default Rect.
 */
#include "dng/types.h"

#include <algorithm>

#include "dng/exception.h"

namespace dng {

static uint32_t span(int32_t from, int32_t to, const char* what) {
    int64_t d = int64_t(to) - int64_t(from);
    if (d <= 0) return 0;
    // d can reach 4294967295 (left INT32_MIN, right INT32_MAX); anything above INT32_MAX throws.
    if (d > int64_t(INT32_MAX)) throwError(kErrorUnknown, std::string("Overflow computing rectangle ") + what);
    return uint32_t(d);
}

uint32_t Rect::width() const { return span(left, right, "width"); }
uint32_t Rect::height() const { return span(top, bottom, "height"); }

Rect intersect(const Rect& a, const Rect& b) {
    Rect r(std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
           std::min(a.right, b.right));
    // Disjoint rectangles give an all-zero Rect rather than inverted bounds, so every empty result
    // compares equal.
    if (r.isEmpty()) return Rect();
    return r;
}

}  // namespace dng
