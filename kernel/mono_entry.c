/* GuitarWahWahMproc: the one-channel entry point.
 *
 * Called by the host once per audio block on its audio thread. Wires the stages
 * together for each frame: control path, coefficient step, filter step, output step,
 * in batches of frames whose independent work overlaps (frame_batch.h) or, where the
 * buffers overlap so that batching could change what a frame reads, frame by frame.
 * Both give the same bits. Touches only the buffers and blocks it is given, and MXCSR
 * through the guard. */
#include <stddef.h>

#include <wahkern/wahkern.h>

#include "control_path.h"
#include "denormal_guard.h"
#include "frame_batch.h"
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
    const double f = wah_control_path(c, s, xd, x_stored, WAH_SPAN_DOUBLE);
    const wah_frame_coefficients fc = wah_coefficient_step(c, s, f);
    const wah_filter_words filter = {&s->wah_x1, &s->wah_x2, &s->wah_y2, &s->wah_y1, &s->wah_residue};
    const float y = wah_filter_step(&fc, filter, xd, &x_stored);
    wah_write_output(c, &x, y, out_sample);
}

/* All frames one after the other, straight on the state block: the reference order. */
WAH_INLINE void wah_mono_frame_by_frame(const PortBuffer* input, const PortBuffer* output, int32_t frame_count,
                                        const WahCoefficients* c, WahState* s)
{
    for (int32_t k = 0; k < frame_count; ++k) {
        wah_mono_frame(&input->data[(intptr_t)k * input->stride], &output->data[(intptr_t)k * output->stride], c, s);
    }
}

/* What the control pass of a batch hands on: each frame's input as read, widened and
 * as its memories store it, and its control value. */
typedef struct wah_mono_batch {
    float x[WAH_BATCH_FRAMES], x_stored[WAH_BATCH_FRAMES];
    double xd[WAH_BATCH_FRAMES], f[WAH_BATCH_FRAMES];
    wah_batch_coefficients coefficients;
} wah_mono_batch;

/* Control pass, one frame: reads frame j's input and runs the control path. */
WAH_INLINE void wah_mono_control_frame(const WahCoefficients* c, WahState* s, const float* in_sample,
                                       wah_mono_batch* b, int j)
{
    wah_copy_word(&b->x[j], in_sample);
    b->xd[j] = b->x[j];
    b->x_stored[j] = wah_round_to_single(b->xd[j]);
    b->f[j] = wah_control_path(c, s, b->xd[j], b->x_stored[j], WAH_SPAN_DOUBLE);
}

/* Filter pass, one frame: filters frame j and writes its output. */
WAH_INLINE void wah_mono_filter_frame(const WahCoefficients* c, wah_filter_words filter, float* out_sample,
                                      const wah_mono_batch* b, int j)
{
    const wah_frame_coefficients fc = wah_batch_frame(&b->coefficients, j);
    const float y = wah_filter_step(&fc, filter, b->xd[j], &b->x_stored[j]);
    wah_write_output(c, &b->x[j], y, out_sample);
}

/* The batched loop (frame_batch.h) on copies of the blocks; the state is written back
 * once. Three batches are in flight: frame by frame, the filter pass of batch n, the
 * control pass of batch n + 2 and one part of the coefficient pass of batch n + 1 are
 * interleaved. They are independent of one another, so the processor overlaps them, and
 * each pass finds what it needs finished a batch earlier. */
WAH_INLINE void wah_mono_batched(const PortBuffer* input, const PortBuffer* output, int32_t frame_count,
                                 const WahCoefficients* coefficients, WahState* state)
{
    /* Copies of both blocks that nothing else can write: the compiler keeps the state in
     * registers and widens each coefficient field once instead of once a frame. */
    const WahCoefficients coefficient_copy = *coefficients;
    const WahCoefficients* c = &coefficient_copy;
    WahState s = *state;
    const wah_filter_words filter = {&s.wah_x1, &s.wah_x2, &s.wah_y2, &s.wah_y1, &s.wah_residue};
    const intptr_t in_stride = input->stride, out_stride = output->stride;
    const float* in = input->data;  /* the next frame the control pass reads */
    float* out = output->data;      /* the next frame the filter pass writes */
    const int32_t batches = frame_count / WAH_BATCH_FRAMES;

    wah_mono_batch ring[WAH_BATCHES_IN_FLIGHT];
    wah_mono_batch* now = &ring[0];   /* batch n: filter pass */
    wah_mono_batch* next = &ring[1];  /* batch n + 1: coefficient pass */
    wah_mono_batch* later = &ring[2]; /* batch n + 2: control pass */

    /* Fill: the control pass of the first two batches, the coefficients of the first. */
    for (int32_t n = 0; n < 2 && n < batches; ++n) {
        WAH_UNROLL_BATCH
        for (int j = 0; j < WAH_BATCH_FRAMES; ++j, in += in_stride) {
            wah_mono_control_frame(c, &s, in, &ring[n], j);
        }
    }
    wah_batch_coefficient_pass(c, now->f, &now->coefficients);

    for (int32_t n = 0; n < batches; ++n) {
        if (n + 2 < batches) {
            WAH_UNROLL_BATCH
            for (int j = 0; j < WAH_BATCH_FRAMES; ++j, in += in_stride, out += out_stride) {
                wah_mono_filter_frame(c, filter, out, now, j);
                wah_mono_control_frame(c, &s, in, later, j);
                wah_batch_coefficient_stage(c, next->f, &next->coefficients, j);
            }
        } else {
            /* Drain: nothing left to read. */
            if (n + 1 < batches) {
                wah_batch_coefficient_pass(c, next->f, &next->coefficients);
            }
            WAH_UNROLL_BATCH
            for (int j = 0; j < WAH_BATCH_FRAMES; ++j, out += out_stride) {
                wah_mono_filter_frame(c, filter, out, now, j);
            }
        }
        if (n + 1 == batches) {
            wah_store_shape_values(&s, &now->coefficients);
        }
        wah_mono_batch* done = now;
        now = next;
        next = later;
        later = done;
    }

    /* The last few frames, one by one, on the same copy. */
    for (int32_t k = batches * WAH_BATCH_FRAMES; k < frame_count; ++k, in += in_stride, out += out_stride) {
        wah_mono_frame(in, out, c, &s);
    }
    wah_store_kernel_words(state, &s);
}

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

    const wah_byte_span coefficient_span = wah_block_span(coefficients, sizeof *coefficients);
    const wah_byte_span state_span = wah_block_span(state, sizeof *state);
    const bool batchable = WAHKERN_FAST_FRAME_LOOP && frame_count >= WAH_BATCH_FRAMES &&
                           wah_guard_all_exceptions_masked(guard) &&
                           wah_port_clear_of_blocks(&inputs[0], frame_count, coefficient_span, state_span) &&
                           wah_port_clear_of_blocks(&outputs[0], frame_count, coefficient_span, state_span) &&
                           wah_ports_batchable(&outputs[0], &inputs[0], frame_count);
    if (batchable) {
        wah_mono_batched(&inputs[0], &outputs[0], frame_count, coefficients, state);
    } else {
        wah_mono_frame_by_frame(&inputs[0], &outputs[0], frame_count, coefficients, state);
    }

    wah_guard_exit(guard);
}
