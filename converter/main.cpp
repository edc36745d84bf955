// quorvel-dng-converter: converts one camera raw file to DNG.
//   quorvel-dng-converter -d <folder> <input>
// writes <folder>/<input's name up to its first ".">.dng and exits 0; on failure it prints one
// line to standard error, writes nothing and exits 1 (2 for a wrong command line). It never
// replaces an existing file.

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "converter/convert.h"

namespace {

// The program's own words: its original standard error, kept while the streams are silenced.
FILE* words = stderr;

void say(const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(words, "quorvel-dng-converter: %s\n", line.c_str());
    std::fflush(words);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], "-d") != 0) {
        std::fprintf(stderr, "usage: quorvel-dng-converter -d <output folder> <raw file>\n");
        return 2;
    }
    // The DNG layer and LibRaw report progress, timings and doubts on the standard streams; the
    // program's only words are its own lines, so those go nowhere while it works.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedErr = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (savedErr >= 0) {
        if (FILE* f = ::fdopen(savedErr, "w")) words = f;
    }
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0 && words != stderr) {
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
    }
    if (devNull >= 0) ::close(devNull);

    converter::Hooks hooks;
    hooks.warn = [](const std::string& line) { say("warning: " + line); };
    hooks.abandon = [](const std::string& line) {
        say(line);
        ::_exit(1);
    };
    try {
        const std::string output = converter::outputPathFor(argv[2], argv[3]);
        converter::convertFile(argv[3], output, hooks);
        return 0;
    } catch (const converter::ConvertError& e) {
        say(e.what());
    } catch (const std::bad_alloc&) {
        say(std::string("Cannot convert ") + argv[3] + ": not enough memory");
    } catch (const std::exception& e) {
        say(std::string("Cannot convert ") + argv[3] + ": " + e.what());
    } catch (...) {
        say(std::string("Cannot convert ") + argv[3] + ": the conversion failed");
    }
    return 1;
}
