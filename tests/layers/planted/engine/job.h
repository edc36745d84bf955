// The engine may include the DNG layer in either spelling.
#pragma once
#include "dng/planted.h"
#include <dng/planted.h>
