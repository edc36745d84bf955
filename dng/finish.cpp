/*
 * Makes the standard previews, then writes the negative as DNG 1.4, either into a given stream or
 * into a file that is committed atomically. makePreviews catches every exception, so a preview
 * failure never stops the write, but errors from WriteDNG propagate. In writeDngFileAtomically,
 * previewsFirst decides whether rendering comes before or after the temporary file is opened.
 * Commit runs only after WriteDNG returns, so a failed write never renames over an existing file.
 */
#include "dng/finish.h"

#include <cstdio>
#include <memory>

#include "dng/date_time.h"
#include "dng/negative.h"
#include "dng/preview.h"
#include "dng/timer.h"
#include "dng/write.h"

namespace dng {

namespace {

void makePreviews(Host& host, const Negative& negative, const FinishOptions& options, PreviewList& previews) {
    // One date for every preview: that of the write.
    const std::string date = DateTimeInfo::CurrentDateTimeAndZone().Encode_ISO_8601();
    if (options.progress) std::printf("prepare jpeg list\n");
    try {
        PreviewInfo info;
        info.applicationName = options.applicationName;
        info.applicationVersion = options.applicationVersion;
        info.settingsName = "Default";
        info.dateTime = date;
        makeStandardPreviews(host, negative, info, previews, options.progress);
    } catch (...) {
        // A file without (some of) its previews is still a complete DNG.
        if (options.progress) std::printf("create jpeg preview in dng failed\n");
    }
}

void write(Host& host, const Negative& negative, OutputStream& stream, const PreviewList& previews,
           const FinishOptions& options) {
    std::unique_ptr<Timer> timer;
    // The timer exists only when progress is on, and it lives only across the WriteDNG call.
    if (options.progress) timer = std::make_unique<Timer>("Write DNG time");
    ImageWriter().WriteDNG(host, stream, negative, &previews, kDNGVersion_1_4, false);
}

}  // namespace

void writeDngWithPreviews(Host& host, const Negative& negative, OutputStream& stream,
                          const FinishOptions& options) {
    PreviewList previews;
    makePreviews(host, negative, options, previews);
    write(host, negative, stream, previews, options);
}

void writeDngFileAtomically(Host& host, const Negative& negative, const std::string& nativePath,
                            const FinishOptions& options) {
    if (options.progress) std::printf("write to output stream\n");
    PreviewList previews;
    if (options.previewsFirst) makePreviews(host, negative, options, previews);
    // If opening the file throws here with previewsFirst false, no rendering has taken place yet.
    const std::unique_ptr<AtomicFileOutputStream> stream = AtomicFileOutputStream::forNativePath(nativePath);
    if (!options.previewsFirst) makePreviews(host, negative, options, previews);
    write(host, negative, *stream, previews, options);
    // A false replaceExisting makes this throw when a file of that name exists.
    stream->Commit(options.replaceExisting);
}

}  // namespace dng
