/*
 * Checks a noise profile's functions and picks the one for a plane. A profile with one function
 * serves every plane, and a plane past the list also gets the first function.
 */
#include "dng/noise_profile.h"

#include "dng/negative.h"

namespace dng {

bool NoiseProfile::IsValid() const {
    if (functions_.empty()) return false;
    for (const NoiseFunc& f : functions_)
        if (!f.IsValid()) return false;
    return true;
}

bool NoiseProfile::IsValidForNegative(const Negative& negative) const {
    if (!IsValid()) return false;
    return functions_.size() == 1 || functions_.size() == negative.ColorChannels();
}

const NoiseFunc& NoiseProfile::NoiseFunction(uint32_t plane) const {
    // An empty profile yields this default function, whose zero scale makes it invalid.
    static const NoiseFunc none;
    if (functions_.empty()) return none;
    if (functions_.size() == 1 || plane >= functions_.size()) return functions_[0];
    return functions_[plane];
}

}  // namespace dng
