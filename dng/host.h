#pragma once
// The host: settings a read or a write runs under, and the operations that depend on them.

#include <cstdint>

namespace dng {

class Image;
class Negative;
class OpcodeList;

class Host {
public:
    Host() = default;
    virtual ~Host() = default;

    // Image size wishes, in pixels of the longer side; 0 means "no wish".
    void SetPreferredSize(uint32_t size) { preferredSize_ = size; }
    void SetMinimumSize(uint32_t size) { minimumSize_ = size; }
    void SetMaximumSize(uint32_t size) { maximumSize_ = size; }
    uint32_t PreferredSize() const { return preferredSize_; }
    uint32_t MinimumSize() const { return minimumSize_; }
    uint32_t MaximumSize() const { return maximumSize_; }
    // Makes the three sizes consistent: with a preferred size, an unset minimum or maximum
    // becomes the preferred size, and the minimum is at most and the maximum at least the
    // preferred size; without one, a maximum below the minimum is raised to the minimum.
    void ValidateSizes();

    // DNG version a write will produce (0: not going to save a DNG), e.g. 0x01040000.
    void SetSaveDNGVersion(uint32_t version) { saveDNGVersion_ = version; }
    uint32_t SaveDNGVersion() const { return saveDNGVersion_; }
    void SetSaveLinearDNG(bool linear) { saveLinearDNG_ = linear; }
    virtual bool SaveLinearDNG(const Negative& /*negative*/) const { return saveLinearDNG_; }
    void SetKeepOriginalFile(bool keep) { keepOriginalFile_ = keep; }
    bool KeepOriginalFile() const { return keepOriginalFile_; }

    // Applies the opcodes of `list` to `image` in order (see OpcodeList::Apply).
    virtual void ApplyOpcodeList(OpcodeList& list, Negative& negative, Image& image);

private:
    uint32_t preferredSize_ = 0, minimumSize_ = 0, maximumSize_ = 0;
    uint32_t saveDNGVersion_ = 0;
    bool saveLinearDNG_ = false;
    bool keepOriginalFile_ = false;
};

}  // namespace dng
