#include "dng/image.h"

#include <cstring>
#include <new>

#include "dng/exception.h"
#include "dng/parallel.h"

namespace dng {

Image::Image(const Rect& bounds, uint32_t planes) : bounds_(bounds), planes_(planes) {
    uint64_t n = uint64_t(bounds.width()) * bounds.height() * planes;
    if (n > uint64_t(SIZE_MAX / 2) || n > (uint64_t(1) << 34))
        throwError(kErrorOverflow, "Image of " + std::to_string(bounds.width()) + " x " +
                                       std::to_string(bounds.height()) + " pixels is too large");
    try {
        pixels_.assign(size_t(n), 0);
    } catch (const std::bad_alloc&) {
        throwError(kErrorMemoryFull, "Out of memory for an image of " + std::to_string(bounds.width()) + " x " +
                                         std::to_string(bounds.height()) + " pixels");
    }
}

std::unique_ptr<Image> Image::Clone() const {
    auto copy = std::make_unique<Image>();
    copy->bounds_ = bounds_;
    copy->planes_ = planes_;
    copy->pixels_.resize(pixels_.size());
    const uint16_t* from = pixels_.data();
    uint16_t* to = copy->pixels_.data();
    parallelFor(pixels_.size(), size_t(1) << 20, [&](size_t begin, size_t end) {
        std::memcpy(to + begin, from + begin, (end - begin) * sizeof(uint16_t));
    });
    return copy;
}

void Image::Trim(const Rect& area) {
    Rect a = intersect(area, bounds_);
    if (a == bounds_) return;
    // Rows move towards the start of the buffer, so the trim works in place.
    const size_t newRow = size_t(a.width()) * planes_;
    for (int32_t r = a.top; r < a.bottom; ++r)
        std::memmove(pixels_.data() + size_t(r - a.top) * newRow, &at(r, a.left), newRow * sizeof(uint16_t));
    pixels_.resize(newRow * a.height());
    bounds_ = a;
}

void Image::ResetOrigin() {
    bounds_ = Rect(0, 0, int32_t(bounds_.height()), int32_t(bounds_.width()));
}

}  // namespace dng
