/* GuitarWahWahMproc: the one-channel entry point.
 *
 * Called by the host once per audio block on its audio thread. Wires the stages
 * together for each frame: control path, coefficient step, filter step, output step,
 * in batches of frames whose independent work overlaps (batched_loop.h) or, where the
 * buffers overlap so that batching could change what a frame reads, frame by frame.
 * Both give the same bits. Touches only the buffers and blocks it is given, and MXCSR
 * through the guard. */
#include <stddef.h>

#include <wahkern/wahkern.h>

#include "control_path.h"
#include "denormal_guard.h"
#include "batched_loop.h"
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
    const wah_filter_words filter = {&s->wah_x1, &s->wah_x2, &s->wah_y2, &s->wah_y1, &s->wah_residue};
    const float y = wah_filter_step(WAHKERN_DENORMAL_OFFSET, &fc, filter, xd, &x_stored);
    wah_write_output(c, &x, y, out_sample);
}

/* Frames first .. frame_count - 1, one after the other, straight on the state block: the
 * reference order. */
WAH_INLINE void wah_mono_frame_by_frame(const PortBuffer* input, const PortBuffer* output, int32_t first,
                                        int32_t frame_count, const WahCoefficients* c, WahState* s)
{
    for (int32_t k = first; k < frame_count; ++k) {
        wah_mono_frame(&input->data[(intptr_t)k * input->stride], &output->data[(intptr_t)k * output->stride], c, s);
    }
}

#if WAHKERN_BATCHED_LOOP
/* Batched passes (batched_loop.h). Read: four samples, widened and rounded back for the
 * memories two frames at a time; the memories store the rounded copies. */
WAH_INLINE void wah_mono_read(wah_batched_loop* loop, wah_batch* b)
{
    for (int j = 0; j < WAH_BATCH_FRAMES; ++j, loop->in[0] += loop->in_stride[0]) {
        b->x[0][j] = *loop->in[0];
    }
    wah_pair* xd = b->wide[0];
    wah_pair* w = b->wide[1];
    wah_widen_four(_mm_setr_ps(b->x[0][0], b->x[0][1], b->x[0][2], b->x[0][3]), xd);
    const __m128 stored[2] = {wah_pair_round(xd[0]), wah_pair_round(xd[1])};
    w[0] = wah_pair_widen(stored[0]);
    w[1] = wah_pair_widen(stored[1]);
    wah_detector_feedforward_pass(loop, xd, w);
    wah_filter_history_pass(loop, b, 0, w);
    loop->det_x2 = loop->filter_x2[0] = wah_single_lane0(stored[1]);
    loop->det_x1 = loop->filter_x1[0] = wah_single_lane1(stored[1]);
}

WAH_INLINE void wah_mono_filter_feedforward(const wah_batched_loop* loop, wah_batch* b, int q,
                                            const wah_frame_coefficients_pair* k)
{
    (void)loop;
    _mm_storeu_pd(&b->feedforward[0][2 * q], wah_filter_feedforward_pair(k, b->filter_history[0], b->wide[0], b->wide[1], q));
}

WAH_INLINE void wah_mono_filter_frame(wah_batched_loop* loop, const wah_batch* b, int j, bool bypass)
{
    const float y = wah_filter_recursion_step(&loop->mono, b->feedforward[0][j], b->a1[j], b->a2[j]);
    wah_write_output_of(bypass, loop->c.output_gain, &b->x[0][j], y, loop->out[0]);
    loop->out[0] += loop->out_stride[0];
}

/* Whether the call may take the batched loop (wahkern.h says when). */
WAH_INLINE bool wah_mono_batchable(wah_guard guard, const PortBuffer* input, const PortBuffer* output,
                                   int32_t frame_count, const WahCoefficients* coefficients, const WahState* state)
{
    const wah_byte_span coefficient_span = wah_block_span(coefficients, sizeof *coefficients);
    const wah_byte_span state_span = wah_block_span(state, sizeof *state);
    return frame_count >= WAH_BATCH_FRAMES && wah_guard_all_exceptions_masked(guard) &&
           wah_spans_apart(coefficient_span, state_span) &&
           wah_port_clear_of_blocks(input, frame_count, coefficient_span, state_span) &&
           wah_port_clear_of_blocks(output, frame_count, coefficient_span, state_span) &&
           wah_ports_batchable(output, input, frame_count);
}

static const wah_batched_passes wah_mono_passes = {wah_mono_read, wah_mono_filter_feedforward, wah_mono_filter_frame,
                                                   WAH_MONO_SPAN};

/* The batched loop on locals; the state is written back once, then the last few frames
 * run one by one on the state block. */
WAH_INLINE void wah_mono_batched(const PortBuffer* input, const PortBuffer* output, int32_t frame_count,
                                 const WahCoefficients* coefficients, WahState* state)
{
    wah_batched_loop loop;
    loop.c = *coefficients;
    wah_load_ports(&loop, 0, input, output);
    wah_load_control_words(&loop, state);
    wah_load_filter_inputs(&loop, 0, state->wah_x1, state->wah_x2);
    loop.mono.y1 = state->wah_y1;
    loop.mono.y2 = state->wah_y2;
    loop.mono.residue = state->wah_residue;
    loop.mono.y1_wide = loop.mono.y1;
    loop.mono.y2_wide = loop.mono.y2;

    const int32_t tail_start = wah_batched_run(&wah_mono_passes, &loop, frame_count, state);

    state->wah_x1 = loop.filter_x1[0];
    state->wah_x2 = loop.filter_x2[0];
    state->wah_y2 = loop.mono.y2;
    state->wah_y1 = loop.mono.y1;
    state->wah_residue = loop.mono.residue;
    wah_mono_frame_by_frame(input, output, tail_start, frame_count, coefficients, state);
}

#endif

WAHKERN_API void WAHKERN_CALL GuitarWahWahMproc(const PortBuffer* inputs, int32_t input_count,
                                                int32_t frame_count, const PortBuffer* outputs,
                                                int32_t output_count, uint32_t reserved,
                                                const WahCoefficients* coefficients, WahState* state)
{
    (void)output_count; /* only the first output record is used */
    (void)reserved;
    const wah_guard guard = wah_guard_enter(daz_supported);

    /* A null record array is a layout that does not fit: ignored, never dereferenced. */
    if (inputs == NULL || inputs[0].valid != 1) {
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

#if WAHKERN_BATCHED_LOOP
    if (wah_mono_batchable(guard, &inputs[0], &outputs[0], frame_count, coefficients, state)) {
        wah_mono_batched(&inputs[0], &outputs[0], frame_count, coefficients, state);
        wah_guard_exit(guard);
        return;
    }
#endif
    wah_mono_frame_by_frame(&inputs[0], &outputs[0], 0, frame_count, coefficients, state);

    wah_guard_exit(guard);
}
