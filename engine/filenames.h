#pragma once

// File names are bytes to the operating system, and a name need not be valid UTF-8 (a file named
// on a Latin-1 system, a camera card's own names). Qt turns names into QStrings and back with the
// locale codec (QFile::decodeName / QFile::encodeName), which on this platform is UTF-8 and turns
// every invalid byte into U+FFFD: such a file could then never be opened again.
//
// useExactFileNames() makes the locale codec a UTF-8 codec that keeps those bytes: valid UTF-8
// reads as before, and each byte that is not part of valid UTF-8 reads as a private-use character
// (U+10FE80 to U+10FEFF) that encodes back to the very same byte. QFile::encodeName then gives the
// exact bytes of every name that QFile::decodeName (or a Qt file dialog, QDir, or
// QCoreApplication::arguments) produced, whatever layer passes the QString (or its wide string)
// along. Call it once, before names are read; it keeps a locale codec that is not UTF-8 as it is.

void useExactFileNames();

// The same codec whatever the locale codec before, for text that must be UTF-8 (the run log).
// Switches only once: no other codec is ever in force in between, since other threads may be
// encoding names at that moment.
void useExactUtf8FileNames();
