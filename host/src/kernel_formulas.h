// The kernel's own per-frame formulas (kernel/wah_filter.h), compiled into the host
// library, so that what the designer evaluates of a block, the tuning curve and the
// response, is what the kernel computes from it rather than a copy of it.
//
// The shape interpolation, the tuning value and the coefficient step are the same in
// every variant of the current release; the kernel's headers ask for one target's
// switches, and GENERIC's are taken.
#pragma once

#define WAHKERN_TARGET_GENERIC 1
#include "wah_filter.h"
#undef WAHKERN_TARGET_GENERIC
