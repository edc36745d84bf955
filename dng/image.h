#pragma once
// A pixel buffer of 16-bit unsigned samples: one or more interleaved planes, rows one after
// another. The engine makes cv::Mat views over data() with rowStep() bytes per row.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "dng/types.h"

namespace dng {

// Leaves samples that a resize adds uninitialised, for buffers that are filled right away (a
// copy): fresh memory is then touched once, by the threads that fill it.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

class Image {
public:
    Image() = default;
    // Allocates bounds.height() x bounds.width() x planes samples, all 0. Throws kErrorMemoryFull
    // when the memory cannot be had, kErrorOverflow when the size does not fit.
    Image(const Rect& bounds, uint32_t planes);

    const Rect& bounds() const { return bounds_; }
    uint32_t width() const { return bounds_.width(); }
    uint32_t height() const { return bounds_.height(); }
    uint32_t planes() const { return planes_; }
    bool isEmpty() const { return pixels_.empty(); }

    uint16_t* data() { return pixels_.data(); }
    const uint16_t* data() const { return pixels_.data(); }
    size_t rowStep() const { return size_t(width()) * planes_ * sizeof(uint16_t); }  // bytes
    size_t rowSamples() const { return size_t(width()) * planes_; }
    uint16_t* row(uint32_t y) { return pixels_.data() + y * rowSamples(); }
    const uint16_t* row(uint32_t y) const { return pixels_.data() + y * rowSamples(); }
    // Sample of plane p at absolute row r, column c (inside bounds()).
    uint16_t& at(int32_t r, int32_t c, uint32_t p = 0) {
        return pixels_[size_t(r - bounds_.top) * rowSamples() + size_t(c - bounds_.left) * planes_ + p];
    }
    uint16_t at(int32_t r, int32_t c, uint32_t p = 0) const {
        return pixels_[size_t(r - bounds_.top) * rowSamples() + size_t(c - bounds_.left) * planes_ + p];
    }

    // A copy of the pixels and bounds, made by several threads.
    std::unique_ptr<Image> Clone() const;
    // Keeps only `area` (inside bounds()); the bounds become `area`.
    void Trim(const Rect& area);
    // Moves the bounds so that their top-left corner is (0, 0).
    void ResetOrigin();

private:
    Rect bounds_;
    uint32_t planes_ = 0;
    std::vector<uint16_t, UninitialisedAllocator<uint16_t>> pixels_;
};

}  // namespace dng
