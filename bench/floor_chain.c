/* The loop-carried chains of the kernel alone; see floor_chain.h. Compiled with the
 * kernel's exact-arithmetic settings as the pentium4 target (the offset in the sums),
 * state held in registers for the whole block. */
#include "floor_chain.h"

#include <string.h>

#include "control_path.h"

/* Runs a detector recursion, a four-stage smoother and one or two filter recursions over inputs
   worked out beforehand. The preparation pass turns audio and per-frame coefficients into frame
   entries; the mono and stereo loops then read one entry per frame and carry everything else in
   wah_floor_state. Reset the state before the first block and hand the same state to each later
   one. */
void wah_floor_reset(wah_floor_state* s)
{
    memset(s, 0, sizeof *s);
    s->stereo.y1 = s->stereo.y2 = s->stereo.residue = _mm_setzero_ps();
    s->stereo.y1_wide = s->stereo.y2_wide = _mm_setzero_pd();
}

void wah_floor_prepare(const WahCoefficients* c, const float* left, const float* right,
                       const wah_floor_forward* forward, wah_floor_frame* frames, int32_t frame_count)
{
    for (int32_t i = 0; i < frame_count; ++i) {
        /* Samples before index 0 count as silence: at i = 1, l1 is left[0] and l2 is 0. Prepare a
           signal in one call, since a second call would start from zero history again. */
        const double l = left[i], l1 = i > 0 ? left[i - 1] : 0.0, l2 = i > 1 ? left[i - 2] : 0.0;
        const double r = right[i], r1 = i > 0 ? right[i - 1] : 0.0, r2 = i > 1 ? right[i - 2] : 0.0;
        const wah_floor_forward* f = &forward[i];
        frames[i].detector_feedforward = WAH_DETECTOR_FEEDFORWARD(c, l, l1, l2);
        frames[i].target = f->target;
        frames[i].feedforward[0] = WAH_FILTER_FEEDFORWARD(true, l, l1, l2, f->b0, f->b1, f->b2);
        frames[i].feedforward[1] = WAH_FILTER_FEEDFORWARD(true, r, r1, r2, f->b0, f->b1, f->b2);
        frames[i].a1 = f->a1;
        frames[i].a2 = f->a2;
    }
}

/* The detector recursion and the smoother of one frame. */
static inline __attribute__((always_inline)) void floor_control(const WahCoefficients* c, wah_floor_state* s,
                                                                const wah_floor_frame* frame)
{
    const double d = WAH_DETECTOR_OUTPUT(c, frame->detector_feedforward, s->det.y1_wide, s->det.y2_wide);
    wah_recursion_shift(&s->det, (float)d);

    wah_smoother_cascade(c, &s->smooth1, &s->smooth2, &s->smooth3, &s->smooth4, frame->target);
}

void wah_floor_mono(const WahCoefficients* c, wah_floor_state* state, const wah_floor_frame* frames, float* out,
                    int32_t frame_count)
{
    const WahCoefficients block = *c;
    /* A local copy lets the compiler keep the state in registers: out is a float pointer and could
       otherwise alias the float members of *state. */
    wah_floor_state s = *state;
    for (int32_t i = 0; i < frame_count; ++i) {
        floor_control(&block, &s, &frames[i]);
        out[i] = wah_filter_recursion_step(&s.mono, frames[i].feedforward[0], frames[i].a1, frames[i].a2);
    }
    *state = s;
}

void wah_floor_stereo(const WahCoefficients* c, wah_floor_state* state, const wah_floor_frame* frames, float* out_left,
                      float* out_right, int32_t frame_count)
{
    const WahCoefficients block = *c;
    wah_floor_state s = *state;
    for (int32_t i = 0; i < frame_count; ++i) {
        floor_control(&block, &s, &frames[i]);
        /* Lane 0 is left and lane 1 right. The load is unaligned because a double array inside the
           frame struct has no 16-byte alignment guarantee. */
        const __m128 y =
            wah_filter_recursion_step_pair(&s.stereo, _mm_loadu_pd(frames[i].feedforward), frames[i].a1, frames[i].a2);
        out_left[i] = wah_single_lane0(y);
        out_right[i] = wah_single_lane1(y);
    }
    *state = s;
}
