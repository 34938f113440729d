/* Batched frame loop: the frames of a call in batches of four, so that independent
 * work of neighbouring frames overlaps in the processor.
 *
 * A frame's arithmetic is long (a degree-five polynomial, some forty multiplications and
 * additions, a division) while what chains one frame to the next is short: the detector
 * recursion, the smoother cascade and the filter recursion with its residue. Done frame
 * by frame, one frame fills the processor's window and the next cannot start. A batch
 * goes through five passes instead, each over the batch's four frames:
 *
 *   1. read: the inputs, widened and rounded two frames at a time, and the detector's
 *      feed-forward sums, which need only inputs, in pairs of frames;
 *   2. detector: the detector recursion, envelope and target, frame after frame;
 *   3. smoother: pole choice and four-stage cascade, frame after frame;
 *   4. coefficients: shape values, tuning value, raw coefficients, normalization (the
 *      division) and the filter's feed-forward sums, for frames 0+1 and 2+3 in the two
 *      lanes of SSE2 registers, in four stages, one per frame slot;
 *   5. filter: the filter recursion and the output, frame after frame.
 *
 * Four batches are in flight: in each of the four frame slots the filter pass of batch
 * n, a coefficient stage of batch n + 1, the smoother of batch n + 2 and the detector of
 * batch n + 3 are interleaved. They are independent of one another, so the processor
 * overlaps them, and each finds what it needs finished a step earlier. The state is
 * carried in locals, each stored value widened once for the frames that read it, and
 * written back at the end of the call; the coefficient block is copied once.
 *
 * Every operation keeps its operands, order, grouping and rounding, and runs once per
 * frame as in the frame-by-frame order (a value widened again by that order is the same
 * conversion of the same value), so outputs, state words and the MXCSR flags a call
 * leaves are the same bits. A call batches only where that cannot be told apart
 * (wahkern.h states when); frames left over after the last full batch run one by one.
 *
 * One driver serves both entry points: their adapters (batched_mono.h, batched_stereo.h)
 * hand it their read, filter feed-forward and filter passes (wah_batched_passes). Used
 * on the caller's audio thread; touches nothing but what the entry point hands it. */
#ifndef WAHKERN_BATCHED_LOOP_H
#define WAHKERN_BATCHED_LOOP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <wahkern/wahkern.h>

#include "control_path.h"
#include "recursion_memory.h"
#include "wah_arith.h"
#include "wah_filter.h"
#include "wahkern_target.h"

#if !WAHKERN_HAS_BATCHED_LOOP
#  error "this variant runs frame by frame only (wahkern_target.h): include the batched loop where it has one"
#endif

#define WAH_BATCH_FRAMES 4
#define WAH_BATCHES_IN_FLIGHT 4

/* The slot loop of a step is unrolled: its four frames are the independent work the
 * processor overlaps. */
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
 * non-zero stride and a frame's output lies on no input of a later frame: the output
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

/* The smoother's four stored stages held across frames. On x86-64 they sit in the lanes
 * of two pairs (stages 1+2, 3+4), as stored and widened once, so that two stages are
 * rounded, and widened for the next frame, in one conversion each. The i686 build has
 * half the vector registers; there the extra pairs cost more than the conversions they
 * save, and the stages stay four singles. Either way the same stages on the same values,
 * the same roundings. */
#if defined(__x86_64__)
typedef struct wah_smoother_memory {
    __m128 stored[2];
    wah_pair wide[2];
} wah_smoother_memory;

WAH_INLINE void wah_smoother_memory_load(wah_smoother_memory* m, const WahState* s)
{
    m->stored[0] = wah_singles_of(s->smooth1, s->smooth2);
    m->stored[1] = wah_singles_of(s->smooth3, s->smooth4);
    m->wide[0] = wah_pair_widen(m->stored[0]);
    m->wide[1] = wah_pair_widen(m->stored[1]);
}

WAH_INLINE void wah_smoother_memory_store(WahState* s, const wah_smoother_memory* m)
{
    s->smooth1 = wah_single_lane0(m->stored[0]);
    s->smooth2 = wah_single_lane1(m->stored[0]);
    s->smooth3 = wah_single_lane0(m->stored[1]);
    s->smooth4 = wah_single_lane1(m->stored[1]);
}

/* wah_smoother_cascade on the paired memories. */
WAH_INLINE double wah_smoother_memory_cascade(const WahCoefficients* c, wah_smoother_memory* m, double v)
{
    const double previous = wah_lane1(m->wide[1]);
    const double a = wah_smoother_pole(c, v, previous);
    const double t1 = WAH_SMOOTHER_STAGE(v, wah_lane0(m->wide[0]), a);
    const double t2 = WAH_SMOOTHER_STAGE(t1, wah_lane1(m->wide[0]), a);
    const double t3 = WAH_SMOOTHER_STAGE(t2, wah_lane0(m->wide[1]), a);
    const double f = WAH_SMOOTHER_STAGE(t3, previous, a);
    m->stored[0] = wah_pair_round(wah_pair_of_lanes(t1, t2));
    m->stored[1] = wah_pair_round(wah_pair_of_lanes(t3, f));
    m->wide[0] = wah_pair_widen(m->stored[0]);
    m->wide[1] = wah_pair_widen(m->stored[1]);
    return f;
}
#else
typedef struct wah_smoother_memory {
    float s1, s2, s3, s4;
} wah_smoother_memory;

WAH_INLINE void wah_smoother_memory_load(wah_smoother_memory* m, const WahState* s)
{
    m->s1 = s->smooth1;
    m->s2 = s->smooth2;
    m->s3 = s->smooth3;
    m->s4 = s->smooth4;
}

WAH_INLINE void wah_smoother_memory_store(WahState* s, const wah_smoother_memory* m)
{
    s->smooth1 = m->s1;
    s->smooth2 = m->s2;
    s->smooth3 = m->s3;
    s->smooth4 = m->s4;
}

WAH_INLINE double wah_smoother_memory_cascade(const WahCoefficients* c, wah_smoother_memory* m, double v)
{
    return wah_smoother_cascade(c, &m->s1, &m->s2, &m->s3, &m->s4, v);
}
#endif

/* What one batch hands from pass to pass. Channel 0 is the mono channel or the left
 * one, channel 1 the right one. */
typedef struct wah_batch {
    float x[2][WAH_BATCH_FRAMES]; /* read: each channel's samples as read */
    /* read: two rows of widened values, per frame pair. Mono: the inputs, then their
     * stored copies; stereo: the left inputs, then the right ones (each its own stored
     * copy). And per channel the filter's stored inputs of the two frames before the
     * batch, widened (lanes: older, newer). */
    wah_pair wide[2][2];
    wah_pair filter_history[2];
    double target[WAH_BATCH_FRAMES];                   /* detector: the smoother's target */
    double f[WAH_BATCH_FRAMES];                        /* smoother: control values */
    double feedforward[2][WAH_BATCH_FRAMES];           /* coefficients: filter feed-forward sums per channel */
    double a1[WAH_BATCH_FRAMES], a2[WAH_BATCH_FRAMES]; /* coefficients: feedback coefficients */
} wah_batch;

/* The coefficient pass's intermediate values, per frame pair. Only one batch is in that
 * pass at a time, so the batches share one set (which keeps the stack frame small). */
typedef struct wah_coefficient_work {
    wah_shape_values_pair shape[2];
    wah_pair tuning[2];
} wah_coefficient_work;

/* Everything a batched call carries from batch to batch, in locals. */
typedef struct wah_batched_loop {
    WahCoefficients c;    /* the coefficient block, copied once */
    wah_wide_fields wide; /* and the fields every frame widens, widened once */
    float detector_mix;   /* stereo: the right channel's share of the detector input */
    const float* in[2];   /* the next sample the read pass reads, per channel */
    float* out[2];        /* the next sample the filter pass writes, per channel */
    intptr_t in_stride[2], out_stride[2];

    /* Detector: the stored inputs of the last two frames, widened (lanes: older, newer),
     * and as stored; the stored outputs, widened and as stored; the feed-forward sums of
     * the batch in the detector pass (read in the same step). */
    wah_pair detector_history;
    double detector_feedforward[WAH_BATCH_FRAMES];
    float det_x1, det_x2;
    wah_recursion_memory det;

    wah_smoother_memory smoother;

    /* Filter: per channel the stored inputs of the last two frames (widened, lanes
     * older and newer, and as stored); the recursion of the mono channel, or of both
     * channels in the lanes of pairs. */
    wah_pair filter_history[2];
    float filter_x1[2], filter_x2[2];
    wah_filter_recursion mono;
    wah_filter_recursion_pair stereo;

    wah_coefficient_work design;
} wah_batched_loop;

/* What an entry point hands the driver. */
typedef struct wah_batched_passes {
    /* Reads a batch's inputs into x, wide and filter_history and the loop's detector
     * feed-forward sums, advancing in[]. */
    void (*read)(wah_batched_loop* loop, wah_batch* b);
    /* The filter feed-forward sums of frame pair q from its normalized coefficients. */
    void (*filter_feedforward)(const wah_batched_loop* loop, wah_batch* b, int q,
                               const wah_frame_coefficients_pair* fc);
    /* Filters frame j and writes its outputs, advancing out[]. */
    void (*filter_frame)(wah_batched_loop* loop, const wah_batch* b, int j, bool bypass);
    /* How the clamp forms ceiling - floor. */
    wah_span_precision span;
} wah_batched_passes;

/* ---- Passes the entry points share ----------------------------------------------- */

/* The widened input memories of frame pair q of a batch, from the widened stored inputs
 * of the batch (w[0]: frames 0+1, w[1]: frames 2+3) and of the two frames before it
 * (history): x1 is the input one frame back, x2 two frames back. */
WAH_INLINE void wah_input_memories(wah_pair history, const wah_pair w[2], int q, wah_pair* x1, wah_pair* x2)
{
    if (q == 0) {
        *x1 = _mm_shuffle_pd(history, w[0], 1); /* frames -1, 0 */
        *x2 = history;                          /* frames -2, -1 */
    } else {
        *x1 = _mm_shuffle_pd(w[0], w[1], 1); /* frames 1, 2 */
        *x2 = w[0];                          /* frames 0, 1 */
    }
}

/* Four singles widened into two pairs (frames 0+1, 2+3). The asm keeps the compiler from
 * folding a widening and a later rounding back into nothing: that rounding is what
 * flushes a denormal under flush-to-zero. */
WAH_INLINE void wah_widen_four(__m128 four, wah_pair wide[2])
{
    wide[0] = wah_pair_widen(four);
    wide[1] = wah_pair_widen(_mm_movehl_ps(four, four));
    __asm__("" : "+x"(wide[0]), "+x"(wide[1]));
}

/* The detector's feed-forward sums of a batch, from its inputs widened (xd) and its
 * stored inputs widened (w); moves the history on. */
WAH_INLINE void wah_detector_feedforward_pass(wah_batched_loop* loop, const wah_pair xd[2], const wah_pair w[2])
{
    for (int q = 0; q < 2; ++q) {
        wah_pair x1, x2;
        wah_input_memories(loop->detector_history, w, q, &x1, &x2);
        _mm_storeu_pd(&loop->detector_feedforward[2 * q], WAH_DETECTOR_FEEDFORWARD(&loop->wide, xd[q], x1, x2));
    }
    loop->detector_history = w[1];
}

/* Channel ch's filter history for the batch, moved on past its widened stored inputs w. */
WAH_INLINE void wah_filter_history_pass(wah_batched_loop* loop, wah_batch* b, int ch, const wah_pair w[2])
{
    b->filter_history[ch] = loop->filter_history[ch];
    loop->filter_history[ch] = w[1];
}

/* The filter feed-forward sums of frame pair q for inputs x whose stored copies widened
 * are w, with the history before the batch. */
WAH_INLINE wah_pair wah_filter_feedforward_pair(const wah_frame_coefficients_pair* fc, wah_pair history,
                                                const wah_pair x[2], const wah_pair w[2], int q)
{
    wah_pair x1, x2;
    wah_input_memories(history, w, q, &x1, &x2);
    return WAH_FILTER_FEEDFORWARD(WAHKERN_HAS_DENORMAL_OFFSET, x[q], x1, x2, fc->b0, fc->b1, fc->b2);
}

/* Detector pass, frame j: the recursion, envelope and target. */
WAH_INLINE void wah_detector_frame(wah_batched_loop* loop, wah_batch* b, int j, wah_span_precision span, bool auto_mode)
{
    const double d =
        WAH_DETECTOR_OUTPUT(&loop->wide, loop->detector_feedforward[j], loop->det.y1_wide, loop->det.y2_wide);
    wah_recursion_shift(&loop->det, (float)d);
    b->target[j] = wah_smoother_target(&loop->c, d, span, auto_mode);
}

/* Smoother pass, frame j. */
WAH_INLINE void wah_smoother_frame(wah_batched_loop* loop, wah_batch* b, int j)
{
    b->f[j] = wah_smoother_memory_cascade(&loop->c, &loop->smoother, b->target[j]);
}

/* Coefficient pass, in four stages: the shape values of both frame pairs, their tuning
 * values, then the raw coefficients, the normalization (the division) and the filter
 * feed-forward sums of frames 0+1, then those of frames 2+3. The driver runs stage j in
 * frame slot j, alongside the other batches' frames, so that the long coefficient
 * arithmetic interleaves with the short recursions. */
#define WAH_COEFFICIENT_STAGES 4
_Static_assert(WAH_COEFFICIENT_STAGES == WAH_BATCH_FRAMES, "one coefficient stage per frame slot");

WAH_INLINE void wah_filter_coefficients_of_pair(const wah_batched_passes* passes, wah_batched_loop* loop, wah_batch* b,
                                                int q)
{
    const wah_raw_coefficients_pair raw = wah_raw_coefficients_of_pair(&loop->design.shape[q], loop->design.tuning[q]);
    const wah_frame_coefficients_pair fc = wah_normalize_pair(&raw);
    passes->filter_feedforward(loop, b, q, &fc);
    _mm_storeu_pd(&b->a1[2 * q], fc.a1);
    _mm_storeu_pd(&b->a2[2 * q], fc.a2);
}

WAH_INLINE void wah_coefficient_stage(const wah_batched_passes* passes, wah_batched_loop* loop, wah_batch* b, int stage)
{
    wah_coefficient_work* w = &loop->design;
    switch (stage) {
    case 0:
        for (int q = 0; q < 2; ++q)
            w->shape[q] = wah_shape_values_at_pair(&loop->wide, _mm_loadu_pd(&b->f[2 * q]));
        break;
    case 1:
        for (int q = 0; q < 2; ++q)
            w->tuning[q] = wah_tuning_value_pair(&loop->wide, _mm_loadu_pd(&b->f[2 * q]));
        break;
    default:
        wah_filter_coefficients_of_pair(passes, loop, b, stage - 2);
        break;
    }
}

/* ---- The driver ------------------------------------------------------------------ */

/* Step t of the pipeline: the read of batch t, then slot by slot the filter of batch
 * t - 3, a coefficient stage of t - 2, the smoother of t - 1 and the detector of t, each
 * pass where its batch exists: all four in the steady state, fewer while the pipeline
 * fills and drains. The passes of a step work on different batches, independent of one
 * another, so the processor overlaps them slot by slot in the fill and the drain too.
 * Ring slots are unsigned: t - 1 wraps to a multiple of four below, which is the same
 * slot, so each is a mask, not a signed remainder. */
WAH_INLINE void wah_pipeline_step(const wah_batched_passes* passes, wah_batched_loop* loop,
                                  wah_batch ring[WAH_BATCHES_IN_FLIGHT], uint32_t t, bool auto_mode, bool bypass,
                                  bool filter, bool design, bool smooth, bool detect)
{
    _Static_assert((WAH_BATCHES_IN_FLIGHT & (WAH_BATCHES_IN_FLIGHT - 1)) == 0, "ring slots are a mask");
    wah_batch* detecting = &ring[t % WAH_BATCHES_IN_FLIGHT];
    wah_batch* smoothing = &ring[(t - 1) % WAH_BATCHES_IN_FLIGHT];
    wah_batch* designing = &ring[(t - 2) % WAH_BATCHES_IN_FLIGHT];
    wah_batch* filtering = &ring[(t - 3) % WAH_BATCHES_IN_FLIGHT];
    if (detect) passes->read(loop, detecting);
    WAH_UNROLL_BATCH
    for (int j = 0; j < WAH_BATCH_FRAMES; ++j) {
        if (filter) passes->filter_frame(loop, filtering, j, bypass);
        if (design) wah_coefficient_stage(passes, loop, designing, j);
        if (smooth) wah_smoother_frame(loop, smoothing, j);
        if (detect) wah_detector_frame(loop, detecting, j, passes->span, auto_mode);
    }
}

/* The batches of a call with the mode and bypass fixed (they are fields of the copied
 * block, the same for the whole call), so that each combination gets a loop of its own. */
WAH_INLINE void wah_batched_frames_in_mode(const wah_batched_passes* passes, wah_batched_loop* loop,
                                           wah_batch ring[WAH_BATCHES_IN_FLIGHT], int32_t batch_count, bool auto_mode,
                                           bool bypass)
{
    _Static_assert(WAH_BATCHES_IN_FLIGHT == 4, "the fill and the drain below are three steps each");
    const uint32_t batches = (uint32_t)batch_count;
    if (batches >= WAH_BATCHES_IN_FLIGHT - 1) {
        /* Three steps fill the pipeline and three drain it, each with the passes it has
         * fixed, so that none tests for its passes frame by frame. */
        wah_pipeline_step(passes, loop, ring, 0, auto_mode, bypass, false, false, false, true);
        wah_pipeline_step(passes, loop, ring, 1, auto_mode, bypass, false, false, true, true);
        wah_pipeline_step(passes, loop, ring, 2, auto_mode, bypass, false, true, true, true);
        for (uint32_t t = 3; t < batches; ++t) {
            wah_pipeline_step(passes, loop, ring, t, auto_mode, bypass, true, true, true, true);
        }
        wah_pipeline_step(passes, loop, ring, batches, auto_mode, bypass, true, true, true, false);
        wah_pipeline_step(passes, loop, ring, batches + 1, auto_mode, bypass, true, true, false, false);
        wah_pipeline_step(passes, loop, ring, batches + 2, auto_mode, bypass, true, false, false, false);
        return;
    }
    /* One or two batches: fill and drain meet, each step with the passes whose batch exists. */
    for (uint32_t t = 0; t < batches + WAH_BATCHES_IN_FLIGHT - 1; ++t) {
        wah_pipeline_step(passes, loop, ring, t, auto_mode, bypass, t >= 3 && t - 3 < batches,
                          t >= 2 && t - 2 < batches, t >= 1 && t - 1 < batches, t < batches);
    }
}

/* Runs `batches` full batches (at least one) on the loop, which holds the copied block,
 * the ports and the state. The shape values of the last frame go to `last_shape`. */
WAH_INLINE void wah_batched_frames(const wah_batched_passes* passes, wah_batched_loop* loop, int32_t batches,
                                   wah_shape_values* last_shape)
{
    wah_batch ring[WAH_BATCHES_IN_FLIGHT];
    const bool auto_mode = wah_int_field(&loop->c.auto_mode) != 0;
    const bool bypass = wah_int_field(&loop->c.bypass) != 0;
    if (auto_mode) {
        if (bypass) {
            wah_batched_frames_in_mode(passes, loop, ring, batches, true, true);
        } else {
            wah_batched_frames_in_mode(passes, loop, ring, batches, true, false);
        }
    } else {
        if (bypass) {
            wah_batched_frames_in_mode(passes, loop, ring, batches, false, true);
        } else {
            wah_batched_frames_in_mode(passes, loop, ring, batches, false, false);
        }
    }
    /* The last coefficient pass was the last batch's. */
    const wah_shape_values_pair* shape = &loop->design.shape[1];
    last_shape->lowpass = wah_single_lane1(shape->lowpass);
    last_shape->bandpass = wah_single_lane1(shape->bandpass);
    last_shape->highpass = wah_single_lane1(shape->highpass);
    last_shape->resonance = wah_single_lane1(shape->resonance);
}

/* The control words of a state block into a loop, and back. */
WAH_INLINE void wah_load_control_words(wah_batched_loop* loop, const WahState* s)
{
    loop->detector_history = wah_pair_of_lanes((double)s->det_x2, (double)s->det_x1);
    loop->det_x1 = s->det_x1;
    loop->det_x2 = s->det_x2;
    loop->det = (wah_recursion_memory){.y1 = s->det_y1, .y2 = s->det_y2, .y1_wide = s->det_y1, .y2_wide = s->det_y2};
    wah_smoother_memory_load(&loop->smoother, s);
    wah_widen_fields(&loop->wide, &loop->c);
}

WAH_INLINE void wah_store_control_words(WahState* s, const wah_batched_loop* loop, const wah_shape_values* shape)
{
    s->det_x1 = loop->det_x1;
    s->det_x2 = loop->det_x2;
    s->det_y2 = loop->det.y2;
    s->det_y1 = loop->det.y1;
    wah_smoother_memory_store(s, &loop->smoother);
    s->cur_lowpass_mix = shape->lowpass;
    s->cur_bandpass_mix = shape->bandpass;
    s->cur_highpass_mix = shape->highpass;
    s->cur_resonance = shape->resonance;
}

/* Channel ch's filter input memories, from a state block's words w into a loop, and
 * back. (The output memories and residue are each entry point's: batched_mono.h,
 * batched_stereo.h.) */
WAH_INLINE void wah_load_filter_inputs(wah_batched_loop* loop, int ch, float x1, float x2)
{
    loop->filter_history[ch] = wah_pair_of_lanes((double)x2, (double)x1);
    loop->filter_x1[ch] = x1;
    loop->filter_x2[ch] = x2;
}

WAH_INLINE void wah_store_filter_inputs(wah_filter_words w, const wah_batched_loop* loop, int ch)
{
    *w.x1 = loop->filter_x1[ch];
    *w.x2 = loop->filter_x2[ch];
}

/* Channel ch's input and output pointers and strides into a loop. */
WAH_INLINE void wah_load_ports(wah_batched_loop* loop, int ch, const PortBuffer* input, const PortBuffer* output)
{
    loop->in[ch] = input->data;
    loop->in_stride[ch] = input->stride;
    loop->out[ch] = output->data;
    loop->out_stride[ch] = output->stride;
}

/* Runs the call's whole batches and stores the control words back into the shared state
 * block; returns the first frame left for the frame-by-frame tail. */
WAH_INLINE int32_t wah_batched_run(const wah_batched_passes* passes, wah_batched_loop* loop, int32_t frame_count,
                                   WahState* shared)
{
    const int32_t batches = frame_count / WAH_BATCH_FRAMES;
    wah_shape_values shape;
    wah_batched_frames(passes, loop, batches, &shape);
    wah_store_control_words(shared, loop, &shape);
    return batches * WAH_BATCH_FRAMES;
}

#endif /* WAHKERN_BATCHED_LOOP_H */
