/* GuitarWahWahSproc: the two-channel entry point.
 *
 * One control path on a single-precision mix of both inputs and one coefficient step
 * per frame, then the filter and output steps for the left channel and then the right,
 * with the same coefficients and separate memories: both channels share one wah
 * position. Called by the host once per block on its audio thread. */
#include <wahkern/wahkern.h>

#include "control_path.h"
#include "denormal_guard.h"
#include "wah_filter.h"

WAH_DEFINE_DAZ_PROBE()

/* The right channel's share m of the detector input, each operation in single
 * precision: ((1 - m) * left) + (m * right). */
static inline float wah_detector_mix(float m, float left, float right)
{
    const float left_share = 1.0f - m;
    const float left_part = left_share * left;
    const float right_part = m * right;
    return left_part + right_part;
}

WAHKERN_API void WAHKERN_CALL GuitarWahWahSproc(const PortBuffer* inputs, int32_t input_count,
                                                int32_t frame_count, const PortBuffer* outputs,
                                                int32_t output_count, uint32_t reserved,
                                                const WahStereoCoefficients* coefficients,
                                                WahStereoState* state)
{
    (void)reserved;
    const wah_guard guard = wah_guard_enter(daz_supported);

    /* A wrong layout is ignored, not answered with silence; the records are not read
     * at all unless both counts are right. */
    if (input_count != 2 || output_count != 2 || inputs[0].valid != 1) {
        wah_guard_exit(guard);
        return;
    }

    const WahCoefficients* shared = &coefficients->shared;
    WahState* shared_state = &state->shared;
    const float* in_left = inputs[0].data;
    const float* in_right = inputs[1].data;
    float* out_left = outputs[0].data;
    float* out_right = outputs[1].data;
    const intptr_t in_left_stride = inputs[0].stride, in_right_stride = inputs[1].stride;
    const intptr_t out_left_stride = outputs[0].stride, out_right_stride = outputs[1].stride;
    const wah_filter_words left = {&shared_state->wah_x1, &shared_state->wah_x2, &shared_state->wah_y2,
                                   &shared_state->wah_y1, &shared_state->wah_residue};
    const wah_filter_words right = {&state->wahR_x1, &state->wahR_x2, &state->wahR_y2, &state->wahR_y1,
                                    &state->wahR_residue};

    for (int32_t k = 0; k < frame_count; ++k) {
        /* Both samples are read before anything of the frame is written, so crossed
         * in-place buffers work. */
        const float x_left = in_left[k * in_left_stride];
        const float x_right = in_right[k * in_right_stride];
        const float x_mix = wah_detector_mix(coefficients->detector_mix, x_left, x_right);
        const double f = wah_control_path(shared, shared_state, x_mix, x_mix, WAH_SPAN_SINGLE);
        const wah_frame_coefficients fc = wah_coefficient_step(shared, shared_state, f);
        /* Each channel's memory takes its sample exactly as read. */
        const float y_left = wah_filter_step(&fc, left, x_left, x_left);
        const float y_right = wah_filter_step(&fc, right, x_right, x_right);
        out_left[k * out_left_stride] = wah_output_sample(shared, x_left, y_left);
        out_right[k * out_right_stride] = wah_output_sample(shared, x_right, y_right);
    }

    wah_guard_exit(guard);
}
