/* The loop-carried chains of the kernel alone; see floor_chain.h. Compiled with the
 * kernel's exact-arithmetic settings as the pentium4 target (the offset in the sums),
 * state held in registers for the whole block. */
#include "floor_chain.h"

#include <string.h>

#include "control_path.h"

/* Runs the frame-to-frame recurrences on inputs worked out beforehand. wah_floor_prepare turns
   samples and forward values into one record per frame; the mono and stereo runs then walk these
   records through floor_control and a filter step, carrying wah_floor_state from call to call. A
   state needs a reset before its first run. Both runs advance the same detector and smoother
   fields, so sharing one state between them would mix two histories. */
void wah_floor_reset(wah_floor_state* s)
{
    memset(s, 0, sizeof *s);
    s->stereo.y1 = s->stereo.y2 = s->stereo.residue = _mm_setzero_ps();
    s->stereo.y1_wide = s->stereo.y2_wide = _mm_setzero_pd();
}

void wah_floor_prepare(const WahCoefficients* c, const float* left, const float* right,
                       const wah_floor_forward* forward, wah_floor_frame* frames, int32_t frame_count)
{
    for (int32_t k = 0; k < frame_count; ++k) {
        /* Samples before the block count as zero: frame 1 has l1 = left[0] and l2 = 0. A signal
           prepared in several calls would lose its history at each seam. */
        const double l = left[k], l1 = k > 0 ? left[k - 1] : 0.0, l2 = k > 1 ? left[k - 2] : 0.0;
        const double r = right[k], r1 = k > 0 ? right[k - 1] : 0.0, r2 = k > 1 ? right[k - 2] : 0.0;
        const wah_floor_forward* f = &forward[k];
        frames[k].detector_feedforward = WAH_DETECTOR_FEEDFORWARD(c, l, l1, l2);
        frames[k].target = f->target;
        frames[k].feedforward[0] = WAH_FILTER_FEEDFORWARD(true, l, l1, l2, f->b0, f->b1, f->b2);
        frames[k].feedforward[1] = WAH_FILTER_FEEDFORWARD(true, r, r1, r2, f->b0, f->b1, f->b2);
        frames[k].a1 = f->a1;
        frames[k].a2 = f->a2;
    }
}

/* The detector recursion and the smoother of one frame. */
static inline __attribute__((always_inline)) void floor_control(const WahCoefficients* c, wah_floor_state* s,
                                                                const wah_floor_frame* frame)
{
    const double d = WAH_DETECTOR_OUTPUT(c, frame->detector_feedforward, s->det.y1_wide, s->det.y2_wide);
    wah_detector_shift(&s->det, (float)d);

    /* The target comes from the prepared record, not from d, so the detector and smoother chains
       do not wait on each other. */
    wah_smoother_cascade(c, &s->smooth1, &s->smooth2, &s->smooth3, &s->smooth4, frame->target);
}

void wah_floor_mono(const WahCoefficients* c, wah_floor_state* state, const wah_floor_frame* frames, float* out,
                    int32_t frame_count)
{
    /* Local copies, because writes to out might alias the float fields and force reloads in each
       frame; the state is written back once, after the loop. */
    const WahCoefficients block = *c;
    wah_floor_state s = *state;
    for (int32_t k = 0; k < frame_count; ++k) {
        floor_control(&block, &s, &frames[k]);
        out[k] = wah_filter_recursion_step(&s.mono, frames[k].feedforward[0], frames[k].a1, frames[k].a2);
    }
    *state = s;
}

void wah_floor_stereo(const WahCoefficients* c, wah_floor_state* state, const wah_floor_frame* frames,
                      float* out_left, float* out_right, int32_t frame_count)
{
    const WahCoefficients block = *c;
    wah_floor_state s = *state;
    for (int32_t k = 0; k < frame_count; ++k) {
        floor_control(&block, &s, &frames[k]);
        const __m128 y = wah_filter_recursion_step_pair(&s.stereo, _mm_loadu_pd(frames[k].feedforward), frames[k].a1,
                                                        frames[k].a2);
        out_left[k] = wah_single_lane0(y);
        out_right[k] = wah_single_lane1(y);
    }
    *state = s;
}
