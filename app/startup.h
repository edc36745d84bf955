#pragma once

// The program's entry: prepares the application, the settings and the run log, shows the main
// window and runs the event loop. Returns 0 after a normal end, -1 after an exception.
int quorvelMain(int argc, char** argv);
