#pragma once

// Quorvel's two version numbers. CMake reads the file version from here as the project's.
//
// The program's file version: the run log's "app version", which the previous-run check hands to
// Velkin and Velkin sends with a crash report.
#define QUORVEL_FILE_VERSION "1.0.0.10"
// The product version the About dialog shows, kept in the settings as "Version".
#define QUORVEL_PRODUCT_VERSION "1.0.7.4"
