/* GuitarWahWahSproc: the two-channel entry point.
 *
 * One control path on a single-precision mix of both inputs and one coefficient step
 * per frame, then the filter and output steps for the left channel and then the right,
 * with the same coefficients and separate memories: both channels share one wah
 * position. Batched like the mono function (batched_loop.h), with both channels filtered
 * in one pair of SSE2 lanes; frame by frame where the buffers overlap so that batching
 * could change what a frame reads. Called by the host once per block on its audio
 * thread. */
#include <stddef.h>

#include <wahkern/wahkern.h>

#include "control_path.h"
#include "denormal_guard.h"
#include "batched_loop.h"
#include "wah_filter.h"

WAH_DEFINE_DAZ_PROBE()

/* The right channel's share m of the detector input, each operation in single
 * precision and in this order: ((1 - m) * left) + (m * right). Written once over the
 * single-precision operations of its lanes: one frame (SSE scalar single, also where
 * doubles live on the x87) or four frames at once. */
#define WAH_DETECTOR_MIX(sub, mul, add, one, m, left, right) add(mul(sub(one, m), left), mul(m, right))

static inline float wah_detector_mix(float m, float left, float right)
{
    return WAH_DETECTOR_MIX(wah_single_sub, wah_single_mul, wah_single_add, 1.0f, m, left, right);
}

#if WAHKERN_BATCHED_LOOP
WAH_INLINE __m128 wah_detector_mix_four(float m, __m128 left, __m128 right)
{
    return WAH_DETECTOR_MIX(_mm_sub_ps, _mm_mul_ps, _mm_add_ps, _mm_set1_ps(1.0f), _mm_set1_ps(m), left, right);
}

#endif

/* One frame, frame by frame: both samples are read before anything of the frame is
 * written, so crossed in-place buffers work. */
WAH_INLINE void wah_stereo_frame(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                 const WahStereoCoefficients* coefficients, WahStereoState* state)
{
    const WahCoefficients* shared = &coefficients->shared;
    WahState* shared_state = &state->shared;
    const wah_filter_words left = {&shared_state->wah_x1, &shared_state->wah_x2, &shared_state->wah_y2,
                                   &shared_state->wah_y1, &shared_state->wah_residue};
    const wah_filter_words right = {&state->wahR_x1, &state->wahR_x2, &state->wahR_y2, &state->wahR_y1,
                                    &state->wahR_residue};
    /* Both samples as read, word for word, before the frame writes anything. */
    float x_left, x_right;
    wah_copy_word(&x_left, in_left);
    wah_copy_word(&x_right, in_right);
    const float x_mix = wah_detector_mix(coefficients->detector_mix, x_left, x_right);
    const double f = wah_control_path(shared, shared_state, x_mix, x_mix, WAH_STEREO_SPAN);
    const wah_frame_coefficients fc = wah_coefficient_step(shared, shared_state, f);
    /* Each channel's memory takes its sample exactly as read. */
    const float y_left = wah_filter_step(WAHKERN_DENORMAL_OFFSET, &fc, left, x_left, &x_left);
    const float y_right = wah_filter_step(WAHKERN_DENORMAL_OFFSET, &fc, right, x_right, &x_right);
    wah_write_output(shared, &x_left, y_left, out_left);
    wah_write_output(shared, &x_right, y_right, out_right);
}

/* Frames first .. frame_count - 1 in the reference order, straight on the state block. */
WAH_INLINE void wah_stereo_frame_by_frame(const PortBuffer* inputs, const PortBuffer* outputs, int32_t first,
                                          int32_t frame_count, const WahStereoCoefficients* coefficients,
                                          WahStereoState* state)
{
    for (intptr_t k = first; k < frame_count; ++k) {
        wah_stereo_frame(&inputs[0].data[k * inputs[0].stride], &inputs[1].data[k * inputs[1].stride],
                         &outputs[0].data[k * outputs[0].stride], &outputs[1].data[k * outputs[1].stride],
                         coefficients, state);
    }
}

#if WAHKERN_BATCHED_LOOP
/* Batched passes (batched_loop.h). Read: four frames of both channels, the detector mix
 * of all four at once (four lanes of single precision), everything widened once. */
WAH_INLINE void wah_stereo_read(wah_batched_loop* loop, wah_batch* b)
{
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
                                              const wah_frame_coefficients_pair* k)
{
    (void)loop;
    for (int ch = 0; ch < 2; ++ch) {
        _mm_storeu_pd(&b->feedforward[ch][2 * q],
                      wah_filter_feedforward_pair(k, b->filter_history[ch], b->wide[ch], b->wide[ch], q));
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

static const wah_batched_passes wah_stereo_passes = {wah_stereo_read, wah_stereo_filter_feedforward,
                                                     wah_stereo_filter_frame, WAH_STEREO_SPAN};

/* The batched loop, as in the mono function, with both channels filtered in one pair of
 * lanes; the state is written back once, then the last few frames run one by one. */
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
    wah_load_filter_inputs(&loop, 0, shared->wah_x1, shared->wah_x2);
    wah_load_filter_inputs(&loop, 1, state->wahR_x1, state->wahR_x2);
    loop.stereo.y1 = wah_singles_of(shared->wah_y1, state->wahR_y1);
    loop.stereo.y2 = wah_singles_of(shared->wah_y2, state->wahR_y2);
    loop.stereo.residue = wah_singles_of(shared->wah_residue, state->wahR_residue);
    loop.stereo.y1_wide = wah_pair_widen(loop.stereo.y1);
    loop.stereo.y2_wide = wah_pair_widen(loop.stereo.y2);

    const int32_t tail_start = wah_batched_run(&wah_stereo_passes, &loop, frame_count, shared);

    shared->wah_x1 = loop.filter_x1[0];
    shared->wah_x2 = loop.filter_x2[0];
    shared->wah_y2 = wah_single_lane0(loop.stereo.y2);
    shared->wah_y1 = wah_single_lane0(loop.stereo.y1);
    shared->wah_residue = wah_single_lane0(loop.stereo.residue);
    state->wahR_x1 = loop.filter_x1[1];
    state->wahR_x2 = loop.filter_x2[1];
    state->wahR_y2 = wah_single_lane1(loop.stereo.y2);
    state->wahR_y1 = wah_single_lane1(loop.stereo.y1);
    state->wahR_residue = wah_single_lane1(loop.stereo.residue);
    wah_stereo_frame_by_frame(inputs, outputs, tail_start, frame_count, coefficients, state);
}

#endif

WAHKERN_API void WAHKERN_CALL GuitarWahWahSproc(const PortBuffer* inputs, int32_t input_count,
                                                int32_t frame_count, const PortBuffer* outputs,
                                                int32_t output_count, uint32_t reserved,
                                                const WahStereoCoefficients* coefficients,
                                                WahStereoState* state)
{
    (void)reserved;
    const wah_guard guard = wah_guard_enter(daz_supported);

    /* A wrong layout is ignored, not answered with silence; the records are not read
     * at all unless both counts are right and both record arrays exist. */
    if (input_count != 2 || output_count != 2 || inputs == NULL || outputs == NULL || inputs[0].valid != 1) {
        wah_guard_exit(guard);
        return;
    }

#if WAHKERN_BATCHED_LOOP
    if (wah_stereo_batchable(guard, inputs, outputs, frame_count, coefficients, state)) {
        wah_stereo_batched(inputs, outputs, frame_count, coefficients, state);
        wah_guard_exit(guard);
        return;
    }
#endif
    wah_stereo_frame_by_frame(inputs, outputs, 0, frame_count, coefficients, state);

    wah_guard_exit(guard);
}
