// The engine may include the DNG layer in either spelling, and the pipeline by a bare name.
#pragma once
#include "dng/planted.h"
#include <dng/planted.h>
#include "merge_buffers.h"
