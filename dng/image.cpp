#include "dng/image.h"

#include <sys/mman.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <new>

#include "dng/exception.h"
#include "dng/parallel.h"

namespace dng {

namespace detail {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
size_t wholeHugePages(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
}  // namespace

void* allocateLargeBuffer(size_t bytes) {
    if (bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
    const size_t length = wholeHugePages(bytes);
    // One huge page more than needed, so that an aligned start lies inside; the rest is returned.
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (begin + kHugePage - 1) / kHugePage * kHugePage;
    const size_t head = aligned - begin, tail = kHugePage - head;
    if (head > 0) munmap(raw, head);
    munmap(reinterpret_cast<void*>(aligned + length), tail);
    void* p = reinterpret_cast<void*>(aligned);
    // Only advice: where huge pages are off, or none is free, the system gives small pages.
    madvise(p, length, MADV_HUGEPAGE);
    return p;
}

void freeLargeBuffer(void* p, size_t bytes) {
    if (p) munmap(p, wholeHugePages(bytes));
}

}  // namespace detail

Image::Image(const Rect& bounds, uint32_t planes) : bounds_(bounds), planes_(planes) {
    uint64_t n = uint64_t(bounds.width()) * bounds.height() * planes;
    if (n > uint64_t(SIZE_MAX / 2) || n > (uint64_t(1) << 34))
        throwError(kErrorOverflow, "Image of " + std::to_string(bounds.width()) + " x " +
                                       std::to_string(bounds.height()) + " pixels is too large");
    try {
        pixels_.resize(size_t(n));
        // A fresh mapping is zero already; writing the zeros again would only cost time.
        if (!PixelAllocator<uint16_t>::isFreshlyZeroed(pixels_.capacity()))
            std::fill(pixels_.begin(), pixels_.end(), uint16_t(0));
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
