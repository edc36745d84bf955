// A header of the DNG layer that includes the engine in both spellings and the pipeline by a bare
// name, and what it may include.
#pragma once
#include <vector>
#include <QString>
#include "dng/host.h"
#include <dng/host.h>
#include "engine/job.h"
#  include <engine/job.h>
#include "merge_buffers.h"
