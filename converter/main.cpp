// quorvel-dng-converter: converts one camera raw file to DNG.
//   quorvel-dng-converter -d <folder> <input>
// writes <folder>/<input's name up to its first ".">.dng and exits 0; on failure it prints one
// line to standard error, writes nothing and exits 1 (2 for a wrong command line).

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "converter/convert.h"

int main(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], "-d") != 0) {
        std::fprintf(stderr, "usage: quorvel-dng-converter -d <output folder> <raw file>\n");
        return 2;
    }
    // The DNG layer reports progress and timings on the standard streams; the program's only
    // words are its one-line error, so those go nowhere while it works.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::close(devNull);
    }
    auto restore = [&] {
        std::fflush(stdout);
        std::fflush(stderr);
        if (savedOut >= 0) ::dup2(savedOut, 1);
        if (savedErr >= 0) ::dup2(savedErr, 2);
    };
    try {
        const std::string output = converter::outputPathFor(argv[2], argv[3]);
        converter::convertFile(argv[3], output);
        restore();
        return 0;
    } catch (const std::exception& e) {
        restore();
        std::string line = e.what();
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        std::fprintf(stderr, "quorvel-dng-converter: %s\n", line.c_str());
    } catch (...) {
        restore();
        std::fprintf(stderr, "quorvel-dng-converter: the conversion failed\n");
    }
    return 1;
}
