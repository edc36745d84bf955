#pragma once

// The noise model the merge falls back on when a frame's metadata gives none of its own:
// variance = A x signal + B over normalised samples. The engine scales A by ISO / 200 from ISO 100
// up; a valid noise profile in the file replaces both.
constexpr float kDefaultNoiseA = 1.87e-4f;
constexpr float kDefaultNoiseB = 1.407005e-7f;
