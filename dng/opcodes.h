#pragma once
// Opcode lists: processing steps stored in the file and applied to the raw image at fixed points
// (list 1 to the stage-1 image, list 2 to the stage-2 image; list 3 is kept for writing).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dng/types.h"

namespace dng {

class Image;

enum OpcodeId : uint32_t {
    kOpWarpRectilinear = 1, kOpWarpFisheye = 2, kOpFixVignetteRadial = 3,
    kOpFixBadPixelsConstant = 4, kOpFixBadPixelsList = 5, kOpTrimBounds = 6, kOpMapTable = 7,
    kOpMapPolynomial = 8, kOpGainMap = 9, kOpDeltaPerRow = 10, kOpDeltaPerColumn = 11,
    kOpScalePerRow = 12, kOpScalePerColumn = 13,
};

enum OpcodeFlags : uint32_t { kOpFlagOptional = 1, kOpFlagSkipIfPreview = 2 };

// The pixels an area opcode touches: a rectangle, a range of planes and row/column pitches.
struct OpcodeArea {
    Rect area;
    uint32_t plane = 0, planes = 1, rowPitch = 1, colPitch = 1;
};

class Opcode {
public:
    virtual ~Opcode() = default;
    uint32_t id() const { return id_; }
    uint32_t minVersion() const { return minVersion_; }
    uint32_t flags() const { return flags_; }
    bool isOptional() const { return (flags_ & kOpFlagOptional) != 0; }
    // The parameter bytes exactly as stored (big-endian).
    const std::vector<uint8_t>& parameters() const { return parameters_; }
    // A readable name, e.g. "GainMap" or "Opcode 42".
    std::string name() const;
    // False for opcodes this layer keeps but cannot apply.
    virtual bool isSupported() const { return false; }
    // Applies the opcode to the image (which may change its bounds, e.g. TrimBounds).
    virtual void Apply(Image& image) const;
    // The most work Apply can do on an image of `bounds` with `planes` planes, in units of one
    // table lookup on one sample (so a plain pass over the image costs its sample count). 0 for
    // opcodes that are never applied.
    virtual double Cost(const Rect& /*bounds*/, uint32_t /*planes*/) const { return 0.0; }

protected:
    Opcode(uint32_t id, uint32_t minVersion, uint32_t flags, std::vector<uint8_t> params)
        : id_(id), minVersion_(minVersion), flags_(flags), parameters_(std::move(params)) {}

private:
    friend class OpcodeList;
    uint32_t id_, minVersion_, flags_;
    std::vector<uint8_t> parameters_;
};

class OpcodeList {
public:
    OpcodeList() = default;
    // Parses a stored list. `what` names it in messages (e.g. "OpcodeList1 of file.dng").
    // Throws kErrorBadFormat for malformed lists and parameters of impossible sizes. Opcodes
    // this layer cannot apply are kept as they are (isSupported() false), e.g. for writing.
    static OpcodeList Parse(const std::vector<uint8_t>& bytes, const std::string& what);

    bool isEmpty() const { return opcodes_.empty(); }
    size_t count() const { return opcodes_.size(); }
    const Opcode& operator[](size_t i) const { return *opcodes_[i]; }
    // Highest minimum DNG version among the opcodes (optional ones only when asked); 0 if none.
    uint32_t MinVersion(bool includeOptional) const;
    bool AlwaysApply() const { return alwaysApply_; }
    void SetAlwaysApply() { alwaysApply_ = true; }
    void Clear() { opcodes_.clear(); alwaysApply_ = false; }
    // The list in its stored form (what Parse reads), e.g. for writing.
    std::vector<uint8_t> Serialize() const;
    // Applies the supported opcodes in order; an unsupported one is skipped when optional and
    // fails with kErrorNotYetImplemented otherwise.
    void Apply(Image& image) const;
    // The most work Apply can do on an image of `bounds` and `planes` (see Opcode::Cost).
    double Cost(const Rect& bounds, uint32_t planes) const;

private:
    std::vector<std::shared_ptr<const Opcode>> opcodes_;
    bool alwaysApply_ = false;
    std::string what_;
};

}  // namespace dng
