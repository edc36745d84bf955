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

namespace detail {
// Buffers of this many bytes or more are mapped afresh from the system (see PixelAllocator);
// under AddressSanitizer none are, so that it watches the bounds of every buffer.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef QUORVEL_ADDRESS_SANITIZER
constexpr size_t kLargeBufferBytes = SIZE_MAX;
#else
constexpr size_t kLargeBufferBytes = size_t(4) << 20;
#endif
// A fresh mapping of `bytes` (rounded up to whole huge pages), aligned to a huge page and advised
// to use huge pages; it reads as zeros. Throws std::bad_alloc.
void* allocateLargeBuffer(size_t bytes);
void freeLargeBuffer(void* p, size_t bytes);
}  // namespace detail

// The allocator of pixel buffers. It leaves samples that a resize adds uninitialised, for buffers
// that are filled right away (a copy): fresh memory is then touched once, by the threads that fill
// it. Large buffers are mapped on huge pages: a 24 MP frame then takes a few dozen page faults in
// place of some 12 000, which on a virtual machine cost more than decoding the frame and hold
// each other up when several readers fault at once. Such buffers also come zeroed from the
// system, so they need no clearing (see isFreshlyZeroed).
template <class T>
struct PixelAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = PixelAllocator<U>;
    };
    PixelAllocator() = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    T* allocate(size_t n) {
        if (isLarge(n)) return static_cast<T*>(detail::allocateLargeBuffer(n * sizeof(T)));
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, size_t n) {
        if (isLarge(n))
            detail::freeLargeBuffer(p, n * sizeof(T));
        else
            std::allocator<T>::deallocate(p, n);
    }
    // Whether a buffer of `capacity` elements from allocate() reads as zeros before it is written.
    static bool isFreshlyZeroed(size_t capacity) { return isLarge(capacity); }

private:
    static bool isLarge(size_t n) { return n >= detail::kLargeBufferBytes / sizeof(T); }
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
    std::vector<uint16_t, PixelAllocator<uint16_t>> pixels_;
};

}  // namespace dng
