/* The detector recursion's output memories, as the batched loop and the floor chain hold
 * them in registers across frames (the frame-by-frame step keeps them in the state block). */
#ifndef WAHKERN_DETECTOR_MEMORY_H
#define WAHKERN_DETECTOR_MEMORY_H

#include "wah_arith.h"

/* The detector's output memories held across frames: as stored, and widened once. */
typedef struct wah_detector_memory {
    float y1, y2;
    double y1_wide, y2_wide;
} wah_detector_memory;

/* Shifts the memories by one frame, y (the output as stored) the newest. */
WAH_INLINE void wah_detector_shift(wah_detector_memory* m, float y)
{
    m->y2 = m->y1;
    m->y2_wide = m->y1_wide;
    m->y1 = y;
    m->y1_wide = y;
}

#endif /* WAHKERN_DETECTOR_MEMORY_H */
