/* The stereo entry point's side of the batched loop (batched_loop.h): when a call may
 * batch, its read, filter feed-forward and filter passes, with both channels filtered in
 * one pair of SSE2 lanes (left in lane 0), and both channels' words between the state
 * block and the loop's locals. */
#ifndef WAHKERN_BATCHED_STEREO_H
#define WAHKERN_BATCHED_STEREO_H

#include <stdbool.h>
#include <stdint.h>

#include <wahkern/wahkern.h>

#include "batched_loop.h"
#include "control_path.h"
#include "denormal_guard.h"
#include "wah_arith.h"
#include "wah_filter.h"

/* The reference order, the entry point's (stereo_entry.c): frames first .. frame_count - 1
 * one after the other on the state block. */
WAH_INLINE void wah_stereo_frame_by_frame(const PortBuffer* inputs, const PortBuffer* outputs, int32_t first,
                                          int32_t frame_count, const WahStereoCoefficients* coefficients,
                                          WahStereoState* state);

/* The detector mix of four frames at once, in four lanes of single precision. */
WAH_INLINE __m128 wah_detector_mix_four(float m, __m128 left, __m128 right)
{
    return WAH_DETECTOR_MIX(_mm_sub_ps, _mm_mul_ps, _mm_add_ps, _mm_set1_ps(1.0f), _mm_set1_ps(m), left, right);
}

/* Read: four frames of both channels, the detector mix of all four at once, everything
 * widened once. */
WAH_INLINE void wah_stereo_read(wah_batched_loop* loop, wah_batch* b)
{
    WAH_UNROLL_BATCH
    for (int j = 0; j < WAH_BATCH_FRAMES; ++j, loop->in[0] += loop->in_stride[0], loop->in[1] += loop->in_stride[1]) {
        b->x[0][j] = *loop->in[0];
        b->x[1][j] = *loop->in[1];
    }
    const __m128 left = _mm_setr_ps(b->x[0][0], b->x[0][1], b->x[0][2], b->x[0][3]);
    const __m128 right = _mm_setr_ps(b->x[1][0], b->x[1][1], b->x[1][2], b->x[1][3]);
    const __m128 mix = wah_detector_mix_four(loop->detector_mix, left, right);
    wah_pair mix_wide[2];
    wah_widen_four(mix, mix_wide);
    wah_widen_four(left, b->wide[0]);
    wah_widen_four(right, b->wide[1]);
    /* The memories take the mix and the samples as they are, so each is its own stored copy. */
    wah_detector_feedforward_pass(loop, mix_wide, mix_wide);
    wah_filter_history_pass(loop, b, 0, b->wide[0]);
    wah_filter_history_pass(loop, b, 1, b->wide[1]);
    loop->det_x2 = _mm_cvtss_f32(_mm_shuffle_ps(mix, mix, 2));
    loop->det_x1 = _mm_cvtss_f32(_mm_shuffle_ps(mix, mix, 3));
    for (int ch = 0; ch < 2; ++ch) {
        loop->filter_x2[ch] = b->x[ch][2];
        loop->filter_x1[ch] = b->x[ch][3];
    }
}

WAH_INLINE void wah_stereo_filter_feedforward(const wah_batched_loop* loop, wah_batch* b, int q,
                                              const wah_frame_coefficients_pair* fc)
{
    (void)loop;
    for (int ch = 0; ch < 2; ++ch) {
        _mm_storeu_pd(&b->feedforward[ch][2 * q],
                      wah_filter_feedforward_pair(fc, b->filter_history[ch], b->wide[ch], b->wide[ch], q));
    }
}

/* Filter pass, frame j: both channels in one pair of lanes, then the left output and
 * the right output, in that order. */
WAH_INLINE void wah_stereo_filter_frame(wah_batched_loop* loop, const wah_batch* b, int j, bool bypass)
{
    const wah_pair feedforward = wah_pair_of_lanes(b->feedforward[0][j], b->feedforward[1][j]);
    const __m128 y = wah_filter_recursion_step_pair(&loop->stereo, feedforward, b->a1[j], b->a2[j]);
    wah_write_output_of(bypass, loop->c.output_gain, &b->x[0][j], wah_single_lane0(y), loop->out[0]);
    wah_write_output_of(bypass, loop->c.output_gain, &b->x[1][j], wah_single_lane1(y), loop->out[1]);
    loop->out[0] += loop->out_stride[0];
    loop->out[1] += loop->out_stride[1];
}

/* Whether the call may take the batched loop (wahkern.h says when): the blocks apart,
 * every port clear of both, and no output on a later frame's input of either channel. */
WAH_INLINE bool wah_stereo_batchable(wah_guard guard, const PortBuffer* inputs, const PortBuffer* outputs,
                                     int32_t frame_count, const WahStereoCoefficients* coefficients,
                                     const WahStereoState* state)
{
    const wah_byte_span coefficient_span = wah_block_span(coefficients, sizeof *coefficients);
    const wah_byte_span state_span = wah_block_span(state, sizeof *state);
    if (frame_count < WAH_BATCH_FRAMES || !wah_guard_all_exceptions_masked(guard) ||
        !wah_spans_apart(coefficient_span, state_span)) {
        return false;
    }
    for (int p = 0; p < 2; ++p) {
        if (!wah_port_clear_of_blocks(&inputs[p], frame_count, coefficient_span, state_span) ||
            !wah_port_clear_of_blocks(&outputs[p], frame_count, coefficient_span, state_span) ||
            !wah_ports_batchable(&outputs[p], &inputs[0], frame_count) ||
            !wah_ports_batchable(&outputs[p], &inputs[1], frame_count)) {
            return false;
        }
    }
    return true;
}

static const wah_batched_passes wah_stereo_passes = {.read = wah_stereo_read,
                                                     .filter_feedforward = wah_stereo_filter_feedforward,
                                                     .filter_frame = wah_stereo_filter_frame,
                                                     .span = WAH_STEREO_SPAN};

/* Both channels' filter words into the loop's locals: the input memories channel by
 * channel, the recursions into the lanes of one pair (the two channels meet there, so
 * they load together). */
WAH_INLINE void wah_load_stereo_channels(wah_batched_loop* loop, const WahStereoState* s)
{
    const WahState* left = &s->shared;
    wah_load_filter_inputs(loop, 0, left->wah_x1, left->wah_x2);
    wah_load_filter_inputs(loop, 1, s->wahR_x1, s->wahR_x2);
    loop->stereo.y1 = wah_singles_of(left->wah_y1, s->wahR_y1);
    loop->stereo.y2 = wah_singles_of(left->wah_y2, s->wahR_y2);
    loop->stereo.residue = wah_singles_of(left->wah_residue, s->wahR_residue);
    loop->stereo.y1_wide = wah_pair_widen(loop->stereo.y1);
    loop->stereo.y2_wide = wah_pair_widen(loop->stereo.y2);
}

/* Channel ch's filter words back from the loop's locals (its lane of the pair). */
WAH_INLINE void wah_store_stereo_channel(wah_filter_words w, const wah_batched_loop* loop, int ch)
{
    wah_store_filter_inputs(w, loop, ch);
    *w.y2 = wah_single_lane(loop->stereo.y2, ch);
    *w.y1 = wah_single_lane(loop->stereo.y1, ch);
    *w.residue = wah_single_lane(loop->stereo.residue, ch);
}

/* The call's whole batches on locals, the state written back once, then the frames
 * after the last whole batch one by one on the state block. */
WAH_INLINE void wah_stereo_batched(const PortBuffer* inputs, const PortBuffer* outputs, int32_t frame_count,
                                   const WahStereoCoefficients* coefficients, WahStereoState* state)
{
    wah_batched_loop loop;
    loop.c = coefficients->shared;
    loop.detector_mix = coefficients->detector_mix;
    WahState* shared = &state->shared;
    for (int ch = 0; ch < 2; ++ch) {
        wah_load_ports(&loop, ch, &inputs[ch], &outputs[ch]);
    }
    wah_load_control_words(&loop, shared);
    wah_load_stereo_channels(&loop, state);
    const int32_t tail_start = wah_batched_run(&wah_stereo_passes, &loop, frame_count, shared);
    wah_store_stereo_channel(wah_filter_words_of(shared), &loop, 0);
    wah_store_stereo_channel(wah_right_filter_words_of(state), &loop, 1);
    wah_stereo_frame_by_frame(inputs, outputs, tail_start, frame_count, coefficients, state);
}

#endif /* WAHKERN_BATCHED_STEREO_H */
