/*
 * Normalises the host's size wishes; the default opcode application ignores the negative.
 */
#include "dng/host.h"

#include <algorithm>

#include "dng/opcodes.h"

namespace dng {

void Host::ValidateSizes() {
    if (preferredSize_) {
        // With preferred 2000, minimum unset and maximum 1500, both end up as 2000.
        if (minimumSize_ == 0) minimumSize_ = preferredSize_;
        if (maximumSize_ == 0) maximumSize_ = preferredSize_;
        minimumSize_ = std::min(minimumSize_, preferredSize_);
        maximumSize_ = std::max(maximumSize_, preferredSize_);
    } else if (maximumSize_ && maximumSize_ < minimumSize_) {
        maximumSize_ = minimumSize_;
    }
}

void Host::ApplyOpcodeList(OpcodeList& list, Negative& /*negative*/, Image& image) {
    list.Apply(image);
}

}  // namespace dng
