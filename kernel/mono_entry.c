/* GuitarWahWahMproc: the one-channel entry point.
 *
 * Called by the host once per audio block on its audio thread. Wires the stages
 * together for each frame: control path, coefficient step, filter step, output step.
 * Touches only the buffers and blocks it is given, and MXCSR through the guard. */
#include <wahkern/wahkern.h>

#include "control_path.h"
#include "denormal_guard.h"
#include "wah_filter.h"

WAH_DEFINE_DAZ_PROBE()

/* Answer to a wrong channel layout: zeros into the first output, state left alone so
 * the effect resumes where it stood once the layout is right again. */
static inline void wah_write_silence(const PortBuffer* output, int32_t frame_count)
{
    for (int32_t k = 0; k < frame_count; ++k) {
        output->data[(intptr_t)k * output->stride] = 0.0f;
    }
}

WAHKERN_API void WAHKERN_CALL GuitarWahWahMproc(const PortBuffer* inputs, int32_t input_count,
                                                int32_t frame_count, const PortBuffer* outputs,
                                                int32_t output_count, uint32_t reserved,
                                                const WahCoefficients* coefficients, WahState* state)
{
    (void)output_count; /* only the first output record is used */
    (void)reserved;
    const wah_guard guard = wah_guard_enter(daz_supported);

    if (inputs[0].valid != 1) {
        wah_guard_exit(guard);
        return;
    }
    if (input_count != 1) {
        wah_write_silence(&outputs[0], frame_count);
        wah_guard_exit(guard);
        return;
    }

    const float* in = inputs[0].data;
    float* out = outputs[0].data;
    const intptr_t in_stride = inputs[0].stride;
    const intptr_t out_stride = outputs[0].stride;
    const wah_filter_words filter = {&state->wah_x1, &state->wah_x2, &state->wah_y2, &state->wah_y1,
                                     &state->wah_residue};

    for (int32_t k = 0; k < frame_count; ++k) {
        /* The frame's input is read before its output is written: in-place is fine. */
        const float x = in[k * in_stride];
        const double xd = x;
        /* Memories take the sample rounded back from double: a denormal becomes zero
         * where the guard has FTZ or DAZ in force. */
        const float x_stored = wah_round_to_single(xd);
        const double f = wah_control_path(coefficients, state, xd, x_stored, WAH_SPAN_DOUBLE);
        const wah_frame_coefficients fc = wah_coefficient_step(coefficients, state, f);
        const float y = wah_filter_step(&fc, filter, xd, x_stored);
        out[k * out_stride] = wah_output_sample(coefficients, x, y);
    }

    wah_guard_exit(guard);
}
