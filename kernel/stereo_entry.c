/* GuitarWahWahSproc: the two-channel entry point.
 *
 * One control path on a single-precision mix of both inputs and one coefficient step
 * per frame, then the filter and output steps for the left channel and then the right,
 * with the same coefficients and separate memories: both channels share one wah
 * position. Batched like the mono function (frame_batch.h), with both channels filtered
 * in one pair of SSE2 lanes; frame by frame where the buffers overlap so that batching
 * could change what a frame reads. Called by the host once per block on its audio
 * thread. */
#include <wahkern/wahkern.h>

#include "control_path.h"
#include "denormal_guard.h"
#include "frame_batch.h"
#include "wah_filter.h"

WAH_DEFINE_DAZ_PROBE()

/* The right channel's share m of the detector input, each operation in single
 * precision: ((1 - m) * left) + (m * right). */
static inline float wah_detector_mix(float m, float left, float right)
{
    const float left_share = wah_single_sub(1.0f, m);
    const float left_part = wah_single_mul(left_share, left);
    const float right_part = wah_single_mul(m, right);
    return wah_single_add(left_part, right_part);
}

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
    const double f = wah_control_path(shared, shared_state, x_mix, x_mix, WAH_SPAN_SINGLE);
    const wah_frame_coefficients fc = wah_coefficient_step(shared, shared_state, f);
    /* Each channel's memory takes its sample exactly as read. */
    const float y_left = wah_filter_step(&fc, left, x_left, &x_left);
    const float y_right = wah_filter_step(&fc, right, x_right, &x_right);
    wah_write_output(shared, &x_left, y_left, out_left);
    wah_write_output(shared, &x_right, y_right, out_right);
}

/* frame_count frames from the given samples on, in the reference order, straight on the
 * state block. */
WAH_INLINE void wah_stereo_frames(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                  const intptr_t strides[4], int32_t frame_count,
                                  const WahStereoCoefficients* coefficients, WahStereoState* state)
{
    for (intptr_t k = 0; k < frame_count; ++k) {
        wah_stereo_frame(&in_left[k * strides[0]], &in_right[k * strides[1]], &out_left[k * strides[2]],
                         &out_right[k * strides[3]], coefficients, state);
    }
}

WAH_INLINE void wah_stereo_frame_by_frame(const PortBuffer* inputs, const PortBuffer* outputs, int32_t frame_count,
                                          const WahStereoCoefficients* coefficients, WahStereoState* state)
{
    const intptr_t strides[4] = {inputs[0].stride, inputs[1].stride, outputs[0].stride, outputs[1].stride};
    wah_stereo_frames(inputs[0].data, inputs[1].data, outputs[0].data, outputs[1].data, strides, frame_count,
                      coefficients, state);
}

/* What the control pass of a batch hands on: both samples as read, and the control
 * value of each frame. */
typedef struct wah_stereo_batch {
    float x_left[WAH_BATCH_FRAMES], x_right[WAH_BATCH_FRAMES];
    double f[WAH_BATCH_FRAMES];
    wah_batch_coefficients coefficients;
} wah_stereo_batch;

/* Control pass, one frame: reads both samples, mixes them and runs the control path. */
WAH_INLINE void wah_stereo_control_frame(const WahStereoCoefficients* c, WahState* s, const float* in_left,
                                         const float* in_right, wah_stereo_batch* b, int j)
{
    wah_copy_word(&b->x_left[j], in_left);
    wah_copy_word(&b->x_right[j], in_right);
    const float x_mix = wah_detector_mix(c->detector_mix, b->x_left[j], b->x_right[j]);
    b->f[j] = wah_control_path(&c->shared, s, x_mix, x_mix, WAH_SPAN_SINGLE);
}

/* The left and the right channel's value of one word, in lanes 0 and 1. */
WAH_INLINE __m128 wah_channel_pair(float left, float right)
{
    return _mm_unpacklo_ps(_mm_set_ss(left), _mm_set_ss(right));
}

/* Filter pass, one frame: both channels in one pair of lanes, then the left output and
 * the right output, in that order. */
WAH_INLINE void wah_stereo_filter_frame(const WahCoefficients* c, wah_filter_pair_words* w, float* out_left,
                                        float* out_right, const wah_stereo_batch* b, int j)
{
    const wah_frame_coefficients fc = wah_batch_frame(&b->coefficients, j);
    const __m128 x = wah_channel_pair(b->x_left[j], b->x_right[j]);
    const __m128 y = wah_filter_step_pair(&fc, w, wah_pair_widen(x), x);
    wah_write_output(c, &b->x_left[j], _mm_cvtss_f32(y), out_left);
    wah_write_output(c, &b->x_right[j], wah_later_lane(y), out_right);
}

/* The batched loop, as in the mono function (three batches in flight, see there), with
 * both channels filtered in one pair of lanes. */
WAH_INLINE void wah_stereo_batched(const PortBuffer* inputs, const PortBuffer* outputs, int32_t frame_count,
                                   const WahStereoCoefficients* coefficients, WahStereoState* state)
{
    const WahStereoCoefficients coefficient_copy = *coefficients;
    const WahStereoCoefficients* sc = &coefficient_copy;
    const WahCoefficients* c = &sc->shared;
    WahState s = state->shared;
    wah_filter_pair_words w;
    w.x1 = wah_channel_pair(s.wah_x1, state->wahR_x1);
    w.x2 = wah_channel_pair(s.wah_x2, state->wahR_x2);
    w.y2 = wah_channel_pair(s.wah_y2, state->wahR_y2);
    w.y1 = wah_channel_pair(s.wah_y1, state->wahR_y1);
    w.residue = wah_channel_pair(s.wah_residue, state->wahR_residue);

    const intptr_t strides[4] = {inputs[0].stride, inputs[1].stride, outputs[0].stride, outputs[1].stride};
    const float* in_left = inputs[0].data;
    const float* in_right = inputs[1].data;
    float* out_left = outputs[0].data;
    float* out_right = outputs[1].data;
    const int32_t batches = frame_count / WAH_BATCH_FRAMES;

    wah_stereo_batch ring[WAH_BATCHES_IN_FLIGHT];
    wah_stereo_batch* now = &ring[0];
    wah_stereo_batch* next = &ring[1];
    wah_stereo_batch* later = &ring[2];

    for (int32_t n = 0; n < 2 && n < batches; ++n) {
        WAH_UNROLL_BATCH
        for (int j = 0; j < WAH_BATCH_FRAMES; ++j, in_left += strides[0], in_right += strides[1]) {
            wah_stereo_control_frame(sc, &s, in_left, in_right, &ring[n], j);
        }
    }
    wah_batch_coefficient_pass(c, now->f, &now->coefficients);

    for (int32_t n = 0; n < batches; ++n) {
        if (n + 2 < batches) {
            WAH_UNROLL_BATCH
            for (int j = 0; j < WAH_BATCH_FRAMES; ++j, in_left += strides[0], in_right += strides[1],
                     out_left += strides[2], out_right += strides[3]) {
                wah_stereo_filter_frame(c, &w, out_left, out_right, now, j);
                wah_stereo_control_frame(sc, &s, in_left, in_right, later, j);
                wah_batch_coefficient_stage(c, next->f, &next->coefficients, j);
            }
        } else {
            if (n + 1 < batches) {
                wah_batch_coefficient_pass(c, next->f, &next->coefficients);
            }
            WAH_UNROLL_BATCH
            for (int j = 0; j < WAH_BATCH_FRAMES; ++j, out_left += strides[2], out_right += strides[3]) {
                wah_stereo_filter_frame(c, &w, out_left, out_right, now, j);
            }
        }
        if (n + 1 == batches) {
            wah_store_shape_values(&s, &now->coefficients);
        }
        wah_stereo_batch* done = now;
        now = next;
        next = later;
        later = done;
    }

    /* Back into the state block, then the last few frames one by one on it. */
    wah_store_kernel_words(&state->shared, &s);
    state->shared.wah_x1 = _mm_cvtss_f32(w.x1);
    state->shared.wah_x2 = _mm_cvtss_f32(w.x2);
    state->shared.wah_y2 = _mm_cvtss_f32(w.y2);
    state->shared.wah_y1 = _mm_cvtss_f32(w.y1);
    state->shared.wah_residue = _mm_cvtss_f32(w.residue);
    state->wahR_x1 = wah_later_lane(w.x1);
    state->wahR_x2 = wah_later_lane(w.x2);
    state->wahR_y2 = wah_later_lane(w.y2);
    state->wahR_y1 = wah_later_lane(w.y1);
    state->wahR_residue = wah_later_lane(w.residue);
    wah_stereo_frames(in_left, in_right, out_left, out_right, strides, frame_count - batches * WAH_BATCH_FRAMES,
                      coefficients, state);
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

    const wah_byte_span coefficient_span = wah_block_span(coefficients, sizeof *coefficients);
    const wah_byte_span state_span = wah_block_span(state, sizeof *state);
    const bool batchable = WAHKERN_FAST_FRAME_LOOP && frame_count >= WAH_BATCH_FRAMES &&
                           wah_guard_all_exceptions_masked(guard) &&
                           wah_port_clear_of_blocks(&inputs[0], frame_count, coefficient_span, state_span) &&
                           wah_port_clear_of_blocks(&inputs[1], frame_count, coefficient_span, state_span) &&
                           wah_port_clear_of_blocks(&outputs[0], frame_count, coefficient_span, state_span) &&
                           wah_port_clear_of_blocks(&outputs[1], frame_count, coefficient_span, state_span) &&
                           wah_ports_batchable(&outputs[0], &inputs[0], frame_count) &&
                           wah_ports_batchable(&outputs[0], &inputs[1], frame_count) &&
                           wah_ports_batchable(&outputs[1], &inputs[0], frame_count) &&
                           wah_ports_batchable(&outputs[1], &inputs[1], frame_count);
    if (batchable) {
        wah_stereo_batched(inputs, outputs, frame_count, coefficients, state);
    } else {
        wah_stereo_frame_by_frame(inputs, outputs, frame_count, coefficients, state);
    }

    wah_guard_exit(guard);
}
