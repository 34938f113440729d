/* The mono entry point's side of the batched loop (batched_loop.h): when a call may
 * batch, its read, filter feed-forward and filter passes, and the mono channel's words
 * between the state block and the loop's locals. */
#ifndef WAHKERN_BATCHED_MONO_H
#define WAHKERN_BATCHED_MONO_H

#include <stdbool.h>
#include <stdint.h>

#include <wahkern/wahkern.h>

#include "batched_loop.h"
#include "control_path.h"
#include "denormal_guard.h"
#include "wah_arith.h"
#include "wah_filter.h"

/* The reference order, the entry point's (mono_entry.c): frames first .. frame_count - 1
 * one after the other on the state block. */
WAH_INLINE void wah_mono_frame_by_frame(const PortBuffer* input, const PortBuffer* output, int32_t first,
                                        int32_t frame_count, const WahCoefficients* c, WahState* s);

/* Read: four samples, widened and rounded back for the memories two frames at a time;
 * the memories store the rounded copies. */
WAH_INLINE void wah_mono_read(wah_batched_loop* loop, wah_batch* b)
{
    WAH_UNROLL_BATCH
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
                                            const wah_frame_coefficients_pair* fc)
{
    (void)loop;
    _mm_storeu_pd(&b->feedforward[0][2 * q],
                  wah_filter_feedforward_pair(fc, b->filter_history[0], b->wide[0], b->wide[1], q));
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

static const wah_batched_passes wah_mono_passes = {.read = wah_mono_read,
                                                   .filter_feedforward = wah_mono_filter_feedforward,
                                                   .filter_frame = wah_mono_filter_frame,
                                                   .span = WAH_MONO_SPAN};

/* The mono channel's filter words into the loop's locals, and back. */
WAH_INLINE void wah_load_mono_channel(wah_batched_loop* loop, const WahState* s)
{
    wah_load_filter_inputs(loop, 0, s->wah_x1, s->wah_x2);
    loop->mono = (wah_filter_recursion){
        .residue = s->wah_residue,
        .out = {.y1 = s->wah_y1, .y2 = s->wah_y2, .y1_wide = s->wah_y1, .y2_wide = s->wah_y2},
    };
}

WAH_INLINE void wah_store_mono_channel(wah_filter_words w, const wah_batched_loop* loop)
{
    wah_store_filter_inputs(w, loop, 0);
    *w.y2 = loop->mono.out.y2;
    *w.y1 = loop->mono.out.y1;
    *w.residue = loop->mono.residue;
}

/* The call's whole batches on locals, the state written back once, then the frames
 * after the last whole batch one by one on the state block. */
WAH_INLINE void wah_mono_batched(const PortBuffer* input, const PortBuffer* output, int32_t frame_count,
                                 const WahCoefficients* coefficients, WahState* state)
{
    wah_batched_loop loop;
    loop.c = *coefficients;
    wah_load_ports(&loop, 0, input, output);
    wah_load_control_words(&loop, state);
    wah_load_mono_channel(&loop, state);
    const int32_t tail_start = wah_batched_run(&wah_mono_passes, &loop, frame_count, state);
    wah_store_mono_channel(wah_filter_words_of(state), &loop);
    wah_mono_frame_by_frame(input, output, tail_start, frame_count, coefficients, state);
}

#endif /* WAHKERN_BATCHED_MONO_H */
