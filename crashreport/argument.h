#pragma once

#include <QString>

// Velkin's command line, as Quorvel fills it after an unclean run: positions 1 to 8 follow
// the program path. Read by position only; there are no options.
namespace CrashReportArguments {
enum Position {
    DumpPath = 1,
    StartTime = 2,
    ApplicationName = 3,
    ApplicationVersion = 4,
    Plugins = 5,
    BuildVersion = 6,
    ApplicationPath = 7,
    LogPath = 8,
};
}

// Element `index` of the application's argument list (0 is the program path), or an empty
// string when the list is shorter. Needs the application object.
QString argument(int index);
