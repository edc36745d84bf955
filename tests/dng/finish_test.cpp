// Finishing a DNG file: the previews, the writer and the rename, with the options that tell the
// render's run from the converter's.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "dng/exception.h"
#include "dng/finish.h"
#include "write_support.h"

namespace {

using writetest::TempDir;

// The sample file is found under the test data directory given at build time.
const std::string kSample = std::string(QUORVEL_TEST_DATA_DIR) + "/dng/synthetic-rggb-1024.dng";

struct Output {
    std::string out, err;
};

// Runs `write` with standard output and standard error caught.
template <typename F>
Output caught(F write) {
    // Both streams are captured only while `write` runs; the captured text is returned for
    // comparison.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    write();
    Output o;
    o.err = testing::internal::GetCapturedStderr();
    o.out = testing::internal::GetCapturedStdout();
    return o;
}

// The names of the timer lines ("<name>: <seconds> sec") in `text`, in order.
std::vector<std::string> timerNames(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    // Splits `text` on newlines; a line counts only when " sec" follows its first ": ".
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t colon = line.find(": ");
        if (colon != std::string::npos && line.find(" sec", colon) != std::string::npos)
            names.push_back(line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' ')));
        start = end + 1;
    }
    return names;
}

}  // namespace

// Both progress cases print the same four lines and three timers whether the previews come first
// or not, and the quiet case prints nothing.
TEST(Finish, TheRendersProgressLinesAndTimersComeInTheirOrder) {
    const auto frame = writetest::loadToStage3(kSample);
    ASSERT_TRUE(frame);
    struct Case {
        const char* name;
        bool progress, previewsFirst;
        std::string out;
        std::vector<std::string> timers;
    } cases[] = {
        {"the render's run", true, false,
         "write to output stream\nprepare jpeg list\nmake uncompressed preview\nmake compressed preview\n",
         {"Build thumbnail time", "Build preview time", "Write DNG time"}},
        {"previews first", true, true,
         "write to output stream\nprepare jpeg list\nmake uncompressed preview\nmake compressed preview\n",
         {"Build thumbnail time", "Build preview time", "Write DNG time"}},
        {"quiet", false, true, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dng::FinishOptions options;
        options.applicationName = "test";
        options.applicationVersion = "1";
        options.progress = c.progress;
        options.previewsFirst = c.previewsFirst;
        const Output o = caught([&] { dng::writeDngFileAtomically(frame->host, *frame->negative, dir.file("out.dng"), options); });
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(timerNames(o.err), c.timers) << o.err;
        // Only the target remains, so the intermediate file was renamed, not left beside it.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.dng"});  // no temporary file left
    }
}

TEST(Finish, AFileThatCannotBeOpenedFailsBeforeOrAfterTheRendering) {
    const auto frame = writetest::loadToStage3(kSample);
    ASSERT_TRUE(frame);
    TempDir dir;
    // The folder does not exist, so opening the file fails.
    const std::string target = dir.file("no such folder/out.dng");
    dng::FinishOptions options;
    options.progress = true;
    // Opened first: nothing is rendered for a file that cannot be written.
    Output o = caught([&] {
        EXPECT_THROW(dng::writeDngFileAtomically(frame->host, *frame->negative, target, options), dng::Exception);
    });
    // By default the file is opened before any preview is made, so only the first progress line
    // appears.
    EXPECT_EQ(o.out, "write to output stream\n");
    options.previewsFirst = true;
    o = caught([&] {
        EXPECT_THROW(dng::writeDngFileAtomically(frame->host, *frame->negative, target, options), dng::Exception);
    });
    // With previewsFirst the previews are made before the open fails.
    EXPECT_EQ(o.out, "write to output stream\nprepare jpeg list\nmake uncompressed preview\nmake compressed preview\n");
}

TEST(Finish, AnExistingFileIsReplacedOnlyWhenAsked) {
    const auto frame = writetest::loadToStage3(kSample);
    ASSERT_TRUE(frame);
    TempDir dir;
    const std::string target = dir.file("out.dng");
    std::ofstream(target) << "the user's own file";
    dng::FinishOptions options;
    options.replaceExisting = false;
    caught([&] {
        EXPECT_THROW(dng::writeDngFileAtomically(frame->host, *frame->negative, target, options), dng::Exception);
    });
    // The size is still that of the text written above, so the refused write left the file
    // untouched.
    EXPECT_EQ(writetest::readFile(target).size(), std::string("the user's own file").size());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.dng"});

    options.replaceExisting = true;
    caught([&] { dng::writeDngFileAtomically(frame->host, *frame->negative, target, options); });
    const std::vector<uint8_t> bytes = writetest::readFile(target);
    ASSERT_GT(bytes.size(), 4u);
    // A written DNG starts with a TIFF byte order mark, "II" or "MM".
    EXPECT_TRUE((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'));
}
