/* GuitarWahWahSproc: the two-channel entry point.
 *
 * One control path on a single-precision mix of both inputs and one coefficient step
 * per frame, then the filter and output steps for the left channel and then the right,
 * with the same coefficients and separate memories: both channels share one wah
 * position. Batched like the mono function (batched_stereo.h), with both channels filtered
 * in one pair of SSE2 lanes; frame by frame where the buffers overlap so that batching
 * could change what a frame reads. Called by the host once per block on its audio
 * thread. */
#include <stddef.h>

#include <wahkern/wahkern.h>

#include "control_path.h"
#include "denormal_guard.h"
#include "wah_filter.h"
#include "wahkern_target.h"

#if !defined(WAHKERN_HAS_BATCHED_LOOP)
#  error "WAHKERN_HAS_BATCHED_LOOP comes from wahkern_target.h"
#elif WAHKERN_HAS_BATCHED_LOOP
#  include "batched_stereo.h"
#endif

WAH_DEFINE_DAZ_PROBE()

/* One frame, frame by frame: both samples are read before anything of the frame is
 * written, so crossed in-place buffers work. */
WAH_INLINE void wah_stereo_frame(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                 const WahStereoCoefficients* coefficients, WahStereoState* state)
{
    const WahCoefficients* shared = &coefficients->shared;
    WahState* shared_state = &state->shared;
    const wah_filter_words left = wah_filter_words_of(shared_state), right = wah_right_filter_words_of(state);
    /* Both samples as read, word for word, before the frame writes anything. */
    float x_left, x_right;
    wah_copy_word(&x_left, in_left);
    wah_copy_word(&x_right, in_right);
    const float x_mix = wah_detector_mix(coefficients->detector_mix, x_left, x_right);
    const double f = wah_control_path(shared, shared_state, x_mix, x_mix, WAH_STEREO_SPAN);
    const wah_frame_coefficients fc = wah_coefficient_step(shared, shared_state, f);
    /* Each channel's memory takes its sample exactly as read. */
    const float y_left = wah_filter_step(WAHKERN_HAS_DENORMAL_OFFSET, &fc, left, x_left, &x_left);
    const float y_right = wah_filter_step(WAHKERN_HAS_DENORMAL_OFFSET, &fc, right, x_right, &x_right);
    wah_write_output(shared, &x_left, y_left, out_left);
    wah_write_output(shared, &x_right, y_right, out_right);
}

/* Frames first .. frame_count - 1 in the reference order, straight on the state block. */
WAH_INLINE void wah_stereo_frame_by_frame(const PortBuffer* inputs, const PortBuffer* outputs, int32_t first,
                                          int32_t frame_count, const WahStereoCoefficients* coefficients,
                                          WahStereoState* state)
{
    for (intptr_t frame = first; frame < frame_count; ++frame) {
        wah_stereo_frame(&inputs[0].data[frame * inputs[0].stride], &inputs[1].data[frame * inputs[1].stride],
                         &outputs[0].data[frame * outputs[0].stride], &outputs[1].data[frame * outputs[1].stride],
                         coefficients, state);
    }
}

WAHKERN_API void WAHKERN_CALL GuitarWahWahSproc(const PortBuffer* inputs, int32_t input_count, int32_t frame_count,
                                                const PortBuffer* outputs, int32_t output_count, uint32_t reserved,
                                                const WahStereoCoefficients* coefficients, WahStereoState* state)
{
    (void)reserved;
    const wah_guard guard = wah_guard_enter(daz_supported);

    /* A wrong layout is ignored, not answered with silence; the records are not read
     * at all unless both counts are right and both record arrays and both blocks exist. */
    if (input_count != 2 || output_count != 2 || inputs == NULL || outputs == NULL || coefficients == NULL ||
        state == NULL || inputs[0].valid != 1) {
        wah_guard_exit(guard);
        return;
    }

#if WAHKERN_HAS_BATCHED_LOOP
    if (wah_stereo_batchable(guard, inputs, outputs, frame_count, coefficients, state)) {
        wah_stereo_batched(inputs, outputs, frame_count, coefficients, state);
        wah_guard_exit(guard);
        return;
    }
#endif
    wah_stereo_frame_by_frame(inputs, outputs, 0, frame_count, coefficients, state);

    wah_guard_exit(guard);
}
