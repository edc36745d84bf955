#pragma once
// The noise model of a file: per colour plane, variance = scale * signal + offset (signal 0..1).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dng {

class Negative;

struct NoiseFunc {
    double scale = 0.0;
    double offset = 0.0;
    double Scale() const { return scale; }
    double Offset() const { return offset; }
    bool IsValid() const { return scale > 0.0 && offset >= 0.0; }
};

class NoiseProfile {
public:
    NoiseProfile() = default;
    explicit NoiseProfile(std::vector<NoiseFunc> functions) : functions_(std::move(functions)) {}
    bool IsValid() const;  // at least one function, and every one valid
    // Valid, and either one function for all planes or one per colour plane of the negative.
    bool IsValidForNegative(const Negative& negative) const;
    size_t NumFunctions() const { return functions_.size(); }
    // The function of `plane`; the single function when there is only one.
    const NoiseFunc& NoiseFunction(uint32_t plane) const;
    const std::vector<NoiseFunc>& functions() const { return functions_; }

private:
    std::vector<NoiseFunc> functions_;
};

}  // namespace dng
