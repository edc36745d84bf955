// libFuzzer target: parse a DNG held in memory, read its stage-1 image and build stage 2.
// Any input may fail with a dng::Exception; none may crash, hang, leak or trip a sanitizer.

#include <QtGlobal>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "dng/exception.h"
#include "dng/host.h"
#include "dng/info.h"
#include "dng/negative.h"
#include "dng/reader.h"
#include "dng/stream.h"
#include "dng/xmp.h"

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quiet);
    // The progress lines on standard output would drown the fuzzer's own report.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        dng::MemoryStream stream(std::vector<uint8_t>(data, data + size), "fuzz.dng");
        dng::Host host;
        dng::Info info;
        std::unique_ptr<dng::Negative> negative;
        if (dng::readNegative(stream, host, info, negative, dng::DngOptions()) == 0 && negative) {
            negative->SetFourColorBayer();
            negative->SynchronizeMetadata();
            negative->BuildStage2Image(host, 2);
        }
        int32_t w = 0, h = 0;
        dng::dngOutputSize(info.mainIfd(), w, h);
    } catch (const dng::Exception&) {
    }
    // The toolkit keeps every namespace it has seen until it terminates; each input starts
    // afresh, so that a finding replays alone.
    dng::XmpSdk::TerminateSDK();
    return 0;
}
