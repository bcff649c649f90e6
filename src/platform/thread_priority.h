// Background work that should yield the cores to the work people wait for.
#pragma once

#include "platform/error.h"

namespace platform {

// Gives the calling thread, and it alone, the lowest CPU priority (nice 19): it runs on a core
// only when no thread of normal priority wants it, so a long batch of work on a machine of few
// cores does not stretch the requests served beside it. A priority once lowered stays so.
Error lowerThreadPriority();

}  // namespace platform
