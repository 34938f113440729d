/* Batched frame loop: the frames of a call in batches of four, so that independent
 * work of neighbouring frames overlaps in the processor.
 *
 * A frame's arithmetic is long (a degree-five polynomial, some forty multiplications and
 * additions, a division) while what chains one frame to the next is short: the detector
 * and smoother recursions and the filter recursion with its residue. Done frame by
 * frame, one frame fills the processor's window and the next cannot start. A batch runs
 * in three passes instead:
 *
 *   1. control pass: detector, envelope and smoother, frame after frame (the chained part);
 *   2. coefficient pass: shape values, tuning value, coefficients and the division for all
 *      four frames, which depend only on their own control values, two frames at a time
 *      in the lanes of an SSE2 register;
 *   3. filter pass: the filter recursion and the output, frame after frame.
 *
 * Every operation keeps its operands, order, grouping and rounding, and runs exactly
 * once per frame as in the frame-by-frame order, so outputs, state words and the MXCSR
 * flags a call leaves are the same bits. Only the order in which independent operations
 * issue changes. A call batches only when that cannot change what a frame reads
 * (wah_ports_batchable); frames left over after the last full batch run one by one.
 *
 * Used by both entry points on the caller's audio thread; touches nothing but what the
 * entry point hands it. */
#ifndef WAHKERN_FRAME_BATCH_H
#define WAHKERN_FRAME_BATCH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <wahkern/wahkern.h>

#include "wah_arith.h"
#include "wah_filter.h"

/* Build switch: 0 keeps every call on the frame-by-frame loop (the benchmarks build such
 * libraries to time the two loops against each other). */
#ifndef WAHKERN_FAST_FRAME_LOOP
#  define WAHKERN_FAST_FRAME_LOOP 1
#endif

#define WAH_BATCH_FRAMES 4

/* Batches between the control pass and the filter pass of the same frames. */
#define WAH_BATCHES_IN_FLIGHT 3

/* The frame loops inside a batch are unrolled: their four frames are the independent
 * work the processor overlaps. */
#define WAH_UNROLL_BATCH _Pragma("GCC unroll 4")

/* Lowest and highest byte address a port or a block occupies (strides of either sign;
 * a zero stride touches one sample). Wide integers: a buffer the host really has cannot
 * wrap them. */
typedef struct wah_byte_span {
    uint64_t low, high;
} wah_byte_span;

WAH_INLINE wah_byte_span wah_port_span(const PortBuffer* port, int32_t frame_count)
{
    const int64_t last = (int64_t)(frame_count - 1) * (int64_t)port->stride * (int64_t)sizeof(float);
    const uint64_t first = (uint64_t)(uintptr_t)port->data;
    wah_byte_span span;
    span.low = last < 0 ? first + (uint64_t)last : first;
    span.high = (last < 0 ? first : first + (uint64_t)last) + sizeof(float) - 1;
    return span;
}

WAH_INLINE wah_byte_span wah_block_span(const void* block, size_t size)
{
    wah_byte_span span;
    span.low = (uint64_t)(uintptr_t)block;
    span.high = span.low + size - 1;
    return span;
}

WAH_INLINE bool wah_spans_apart(wah_byte_span a, wah_byte_span b)
{
    return a.high < b.low || b.high < a.low;
}

/* Whether batching keeps what every frame of a call reads through `input` while frames
 * are written through `output`. A batch reads its frames' inputs before it writes their
 * outputs, so a write must never land on a later frame's input. That holds when the two
 * ports never share a sample, or when they walk one buffer in step with the same
 * non-zero stride and frame k's output lies on no input of a frame after k: the output
 * sits a whole number of samples from the input that is not a positive multiple of the
 * stride (in place, interleaved channels, an output behind its input). Anything else,
 * different strides over one buffer or an output ahead of its input, takes the
 * frame-by-frame loop. */
WAH_INLINE bool wah_ports_batchable(const PortBuffer* output, const PortBuffer* input, int32_t frame_count)
{
    if (output->stride == input->stride && output->stride != 0) {
        const intptr_t bytes = (intptr_t)((uintptr_t)output->data - (uintptr_t)input->data);
        if (bytes % (intptr_t)sizeof(float) == 0) {
            const intptr_t samples = bytes / (intptr_t)sizeof(float);
            const intptr_t stride = output->stride;
            if (samples % stride != 0 || samples / stride <= 0) {
                return true;
            }
        }
    }
    return wah_spans_apart(wah_port_span(output, frame_count), wah_port_span(input, frame_count));
}

/* The batched loop reads each block field once per call and writes the state back at
 * its end. That is the frame-by-frame order's every-field-afresh-each-frame only while
 * no port lies over either block: an output there would change a field between frames,
 * an input there would read a state word as it stands after an earlier frame. */
WAH_INLINE bool wah_port_clear_of_blocks(const PortBuffer* port, int32_t frame_count, wah_byte_span coefficients,
                                         wah_byte_span state)
{
    const wah_byte_span span = wah_port_span(port, frame_count);
    return wah_spans_apart(span, coefficients) && wah_spans_apart(span, state);
}

/* The coefficient pass of one batch: frames 0 and 1 in one pair of lanes, 2 and 3 in
 * the other, and each frame's five normalized coefficients for the filter pass. */
typedef struct wah_batch_coefficients {
    wah_coefficient_pair pair[2];
    double b0[WAH_BATCH_FRAMES], b1[WAH_BATCH_FRAMES], b2[WAH_BATCH_FRAMES];
    double a1[WAH_BATCH_FRAMES], a2[WAH_BATCH_FRAMES];
} wah_batch_coefficients;

#define WAH_COEFFICIENT_STAGES 4
_Static_assert(WAH_COEFFICIENT_STAGES == WAH_BATCH_FRAMES, "one part of the coefficient pass per frame of a batch");

/* One of the four parts of the coefficient pass (wah_filter.h), for both pairs of the
 * batch; f holds the batch's control values. The batched loop runs part j alongside
 * frame j of the passes of other batches, so the long coefficient arithmetic interleaves
 * with the short recursions instead of filling the processor's window on its own. */
WAH_INLINE void wah_batch_coefficient_stage(const WahCoefficients* c, const double f[WAH_BATCH_FRAMES],
                                            wah_batch_coefficients* b, int stage)
{
    for (int q = 0; q < 2; ++q) {
        wah_coefficient_pair* w = &b->pair[q];
        switch (stage) {
        case 0:
            w->f = _mm_set_pd(f[2 * q + 1], f[2 * q]);
            wah_shape_values_pair(c, w);
            break;
        case 1:
            wah_tuning_value_pair(c, w);
            break;
        case 2:
            wah_raw_coefficients_pair(w);
            break;
        default:
            wah_normalize_pair(w);
            _mm_storeu_pd(&b->b0[2 * q], w->b0);
            _mm_storeu_pd(&b->b1[2 * q], w->b1);
            _mm_storeu_pd(&b->b2[2 * q], w->b2);
            _mm_storeu_pd(&b->a1[2 * q], w->a1);
            _mm_storeu_pd(&b->a2[2 * q], w->a2);
            break;
        }
    }
}

/* The whole coefficient pass at once, where there is nothing to interleave it with. */
WAH_INLINE void wah_batch_coefficient_pass(const WahCoefficients* c, const double f[WAH_BATCH_FRAMES],
                                           wah_batch_coefficients* b)
{
    WAH_UNROLL_BATCH
    for (int stage = 0; stage < WAH_COEFFICIENT_STAGES; ++stage) {
        wah_batch_coefficient_stage(c, f, b, stage);
    }
}

/* Frame k's coefficients, for the filter pass. */
WAH_INLINE wah_frame_coefficients wah_batch_frame(const wah_batch_coefficients* b, int k)
{
    wah_frame_coefficients fc;
    fc.b0 = b->b0[k];
    fc.b1 = b->b1[k];
    fc.b2 = b->b2[k];
    fc.a1 = b->a1[k];
    fc.a2 = b->a2[k];
    return fc;
}

/* The second lane of a rounded pair: the later frame's value. */
WAH_INLINE float wah_later_lane(__m128 singles)
{
    return _mm_cvtss_f32(_mm_shuffle_ps(singles, singles, 1));
}

/* The shape values of the batch's last frame, into the state block. */
WAH_INLINE void wah_store_shape_values(WahState* s, const wah_batch_coefficients* b)
{
    s->cur_lowpass_mix = wah_later_lane(b->pair[1].lowpass);
    s->cur_bandpass_mix = wah_later_lane(b->pair[1].bandpass);
    s->cur_highpass_mix = wah_later_lane(b->pair[1].highpass);
    s->cur_resonance = wah_later_lane(b->pair[1].resonance);
}

/* The words of a state block the kernel owns (the reserved words are the host's): the
 * batched loop works on a copy of the block kept in registers and writes these back
 * once at the end of the call. */
WAH_INLINE void wah_store_kernel_words(WahState* to, const WahState* from)
{
    to->det_x1 = from->det_x1;
    to->det_x2 = from->det_x2;
    to->det_y2 = from->det_y2;
    to->det_y1 = from->det_y1;
    to->smooth1 = from->smooth1;
    to->smooth2 = from->smooth2;
    to->smooth3 = from->smooth3;
    to->smooth4 = from->smooth4;
    to->cur_lowpass_mix = from->cur_lowpass_mix;
    to->cur_bandpass_mix = from->cur_bandpass_mix;
    to->cur_highpass_mix = from->cur_highpass_mix;
    to->cur_resonance = from->cur_resonance;
    to->wah_x1 = from->wah_x1;
    to->wah_x2 = from->wah_x2;
    to->wah_y2 = from->wah_y2;
    to->wah_y1 = from->wah_y1;
    to->wah_residue = from->wah_residue;
}

#endif /* WAHKERN_FRAME_BATCH_H */
