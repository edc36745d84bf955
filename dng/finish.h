#pragma once
// The end of making a DNG file: its previews, the writer and the rename that puts the finished
// file in place. The render engine and the converter both finish their files this way; what
// differs between them is a FinishOptions.

#include <string>

namespace dng {

class Host;
class Negative;
class OutputStream;

struct FinishOptions {
    // The program recorded with each preview (PreviewApplicationName and -Version).
    std::string applicationName;
    std::string applicationVersion;
    // Progress lines on standard output ("write to output stream", "prepare jpeg list" and each
    // preview's) and the timers on standard error, for a run log.
    bool progress = false;
    // false: the file must not exist when it takes its name; one that does (even one made
    // meanwhile) is kept and the write throws.
    bool replaceExisting = true;
    // Render the previews before the file is opened, so that a process ended while rendering
    // leaves no temporary file behind; otherwise a file that cannot be written fails before the
    // rendering starts.
    bool previewsFirst = false;
};

// The standard previews of the negative's stage-3 image (a failure keeps those made so far,
// with a line when `progress`), then the DNG 1.4 writer into `stream`.
void writeDngWithPreviews(Host& host, const Negative& negative, OutputStream& stream,
                          const FinishOptions& options);

// writeDngWithPreviews into the file at `nativePath` (the file system's bytes), atomically: a
// temporary file beside it, renamed over it once complete (see AtomicFileOutputStream). Throws
// dng::Exception when the file cannot be written; an earlier file of that name then stays.
void writeDngFileAtomically(Host& host, const Negative& negative, const std::string& nativePath,
                            const FinishOptions& options);

}  // namespace dng
