/* GuitarWahWahMproc: the one-channel entry point.
 *
 * Called by the host once per audio block on its audio thread. Wires the stages
 * together for each frame: control path, coefficient step, filter step, output step,
 * in batches of frames whose independent work overlaps (batched_mono.h) or, where the
 * buffers overlap so that batching could change what a frame reads, frame by frame.
 * Both give the same bits. Touches only the buffers and blocks it is given, and MXCSR
 * through the guard. */
#include <stddef.h>

#include <wahkern/wahkern.h>

#include "control_path.h"
#include "denormal_guard.h"
#include "wah_filter.h"
#include "wahkern_target.h"

#if !defined(WAHKERN_HAS_BATCHED_LOOP)
#  error "WAHKERN_HAS_BATCHED_LOOP comes from wahkern_target.h"
#elif WAHKERN_HAS_BATCHED_LOOP
#  include "batched_mono.h"
#endif

WAH_DEFINE_DAZ_PROBE()

/* Answer to a wrong channel layout: zeros into the first output, state left alone so
 * the effect resumes where it stood once the layout is right again. */
static inline void wah_write_silence(const PortBuffer* output, int32_t frame_count)
{
    for (int32_t frame = 0; frame < frame_count; ++frame) {
        output->data[(intptr_t)frame * output->stride] = 0.0f;
    }
}

/* One frame, frame by frame: control path, coefficient step, filter step, output. The
 * frame's input is read before its output is written, so in-place buffers work. */
WAH_INLINE void wah_mono_frame(const float* in_sample, float* out_sample, const WahCoefficients* c, WahState* s)
{
    float x; /* the sample as read, word for word, for the bypassed output */
    wah_copy_word(&x, in_sample);
    const double xd = x;
    /* Memories take the sample rounded back from double: a denormal becomes zero where
     * the guard has FTZ or DAZ in force. */
    const float x_stored = wah_round_to_single(xd);
    const double f = wah_control_path(c, s, xd, x_stored, WAH_MONO_SPAN);
    const wah_frame_coefficients fc = wah_coefficient_step(c, s, f);
    const float y = wah_filter_step(WAHKERN_HAS_DENORMAL_OFFSET, &fc, wah_filter_words_of(s), xd, &x_stored);
    wah_write_output(c, &x, y, out_sample);
}

/* Frames first .. frame_count - 1, one after the other, straight on the state block: the
 * reference order. */
WAH_INLINE void wah_mono_frame_by_frame(const PortBuffer* input, const PortBuffer* output, int32_t first,
                                        int32_t frame_count, const WahCoefficients* c, WahState* s)
{
    for (int32_t frame = first; frame < frame_count; ++frame) {
        wah_mono_frame(&input->data[(intptr_t)frame * input->stride], &output->data[(intptr_t)frame * output->stride],
                       c, s);
    }
}

WAHKERN_API void WAHKERN_CALL GuitarWahWahMproc(const PortBuffer* inputs, int32_t input_count, int32_t frame_count,
                                                const PortBuffer* outputs, int32_t output_count, uint32_t reserved,
                                                const WahCoefficients* coefficients, WahState* state)
{
    (void)output_count; /* only the first output record is used */
    (void)reserved;
    const wah_guard guard = wah_guard_enter(daz_supported);

    /* A null record array is a layout that does not fit, and a null block is what a host
     * whose design failed hands on: either is ignored, never dereferenced. */
    if (inputs == NULL || coefficients == NULL || state == NULL || inputs[0].valid != 1) {
        wah_guard_exit(guard);
        return;
    }
    if (input_count != 1) {
        if (outputs != NULL) {
            wah_write_silence(&outputs[0], frame_count);
        }
        wah_guard_exit(guard);
        return;
    }
    if (outputs == NULL) { /* nowhere to write: ignored like a null inputs array */
        wah_guard_exit(guard);
        return;
    }

#if WAHKERN_HAS_BATCHED_LOOP
    if (wah_mono_batchable(guard, &inputs[0], &outputs[0], frame_count, coefficients, state)) {
        wah_mono_batched(&inputs[0], &outputs[0], frame_count, coefficients, state);
        wah_guard_exit(guard);
        return;
    }
#endif
    wah_mono_frame_by_frame(&inputs[0], &outputs[0], 0, frame_count, coefficients, state);

    wah_guard_exit(guard);
}
