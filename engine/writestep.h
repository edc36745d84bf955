#pragma once

// The write step's parts over the DNG writer.

#include "dng/host.h"
#include "dng/negative.h"
#include "dng/write.h"

#include <string>

#include <QString>

// Makes the output folder `folder` with its missing parents, as QDir::mkpath does, but follows a
// symbolic link on its path only where the kernel's protected-symlinks rule would: another user's
// link planted in /tmp must not make folders, nor put the output, where it points. False, with
// the reason in `why`, when a link is refused or a folder cannot be made.
bool createOutputFolder(const QString &folder, QString *why);

// Writes the negative as a DNG at `path`, atomically: a temporary file renamed over the path
// once complete. Throws on any failure; an earlier file of that name then stays as it was.
void writeDngFile(dng::Host &host, dng::Negative &negative, const std::wstring &path);

// Builds the thumbnail and the preview and writes the DNG into `stream`.
void writeDng(dng::Host &host, dng::Negative &negative, dng::OutputStream &stream);
