/* A recursion's output memories as the batched loop and the floor chain hold them in
 * registers across frames (the frame-by-frame steps keep them in the state block): the
 * detector's, and each wah filter's beside its rounding residue (wah_filter.h). */
#ifndef WAHKERN_RECURSION_MEMORY_H
#define WAHKERN_RECURSION_MEMORY_H

#include "wah_arith.h"

/* The outputs one and two frames back: as stored, and widened once, when stored, for
 * the two frames that read them. */
typedef struct wah_recursion_memory {
    float y1, y2;
    double y1_wide, y2_wide;
} wah_recursion_memory;

/* Shifts the memories by one frame, y (the output as stored) the newest. */
WAH_INLINE void wah_recursion_shift(wah_recursion_memory* m, float y)
{
    m->y2 = m->y1;
    m->y2_wide = m->y1_wide;
    m->y1 = y;
    m->y1_wide = y;
}

#endif /* WAHKERN_RECURSION_MEMORY_H */
