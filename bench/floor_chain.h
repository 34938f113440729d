/* The floor: only the work that chains one frame to the next, which no exact
 * implementation of the kernel can overlap or avoid. Per frame, the detector recursion
 * (its feedback sum, the doubling, the rounding of the stored output), the smoother's
 * pole choice and four-stage cascade, and the wah filter recursion with its rounding
 * residue (per channel), each value widened once as the batched loop does. Everything
 * that only flows forward (the input conversions, both feed-forward sums, envelope and
 * target, shape and tuning values, coefficients and the division, the output gain) is
 * precomputed by wah_floor_prepare, so what is timed is the recurrences alone. Built from
 * the kernel's own stage functions and formulas. */
#ifndef WAHKERN_BENCH_FLOOR_CHAIN_H
#define WAHKERN_BENCH_FLOOR_CHAIN_H

#include <stdint.h>

#include <wahkern/wah_blocks.h>

#include "recursion_memory.h"
#include "wah_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the forward work gives per frame: the smoother's target and the normalized
 * coefficients. */
typedef struct wah_floor_forward {
    double target;
    double b0, b1, b2, a1, a2;
} wah_floor_forward;

/* Per-frame inputs of the chains. */
typedef struct wah_floor_frame {
    double detector_feedforward;
    double target;
    double feedforward[2]; /* filter feed-forward sums, left and right */
    double a1, a2;
} wah_floor_frame;

typedef struct wah_floor_state {
    wah_recursion_memory det;
    float smooth1, smooth2, smooth3, smooth4;
    wah_filter_recursion mono;
    wah_filter_recursion_pair stereo;
} wah_floor_state;

/* An all-zero state. */
void wah_floor_reset(wah_floor_state* s);

/* Precomputes the chains' inputs: the detector feed-forward sums over `left` (the
 * detector input), the filter feed-forward sums over `left` and `right`. */
void wah_floor_prepare(const WahCoefficients* c, const float* left, const float* right,
                       const wah_floor_forward* forward, wah_floor_frame* frames, int32_t frame_count);

/* One channel: detector, smoother and one filter recursion; the filter outputs into out. */
void wah_floor_mono(const WahCoefficients* c, wah_floor_state* s, const wah_floor_frame* frames, float* out,
                    int32_t frame_count);

/* Two channels: detector, smoother and both filter recursions in the lanes of pairs. */
void wah_floor_stereo(const WahCoefficients* c, wah_floor_state* s, const wah_floor_frame* frames, float* out_left,
                      float* out_right, int32_t frame_count);

#ifdef __cplusplus
}
#endif

#endif /* WAHKERN_BENCH_FLOOR_CHAIN_H */
