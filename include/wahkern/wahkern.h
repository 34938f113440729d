/* wahkern: real-time guitar wah-wah kernel, the interface a host loads.
 *
 * The host calls one of the two processing functions once per audio block from its
 * audio thread. Both take the same arguments:
 *
 *   inputs        array of input_count channel records (read; never written)
 *   input_count   number of input records
 *   frame_count   number of frames to process (zero or negative: none)
 *   outputs       array of output records; the samples they point to are written
 *   output_count  number of output records (the stereo function checks it)
 *   reserved      never read
 *   coefficients  coefficient block (read only)
 *   state         state block (read and written; the host owns it and keeps it
 *                 between calls; one per effect instance; all zeros is a valid start)
 *
 * Nothing is processed unless the first input record's `valid` word is exactly 1.
 * A call whose coefficients or state is NULL (a host whose design failed may pass
 * IntPtr.Zero or None) is ignored by both functions: nothing is read or written, the
 * mono function writes no silence either, and MXCSR is as the caller left it. Beyond
 * that nothing is checked: a record whose `valid` is 1 but whose `data` is NULL, or that
 * points at fewer than frame_count frames at its stride, is the host's error, and the
 * kernel reads and writes through it as through any other.
 * The kernel holds no pointer beyond the call, allocates nothing, takes no locks and
 * makes no calls; it changes the calling thread's MXCSR only for the duration of a
 * call (depending on the variant) and gives back what it changed before returning.
 *
 * When fields are read. The results are those of reading every coefficient field and
 * every state word afresh each frame and writing each state word as soon as the frame
 * computes it, with each frame's input samples read before its output samples are
 * written. Two loops give them:
 *   - the frame-by-frame loop does exactly that;
 *   - the batched loop reads both blocks once at the start of the call, keeps them in
 *     registers, writes the state words back once at its end, and, with four batches of
 *     four frames in flight, reads the inputs of up to sixteen frames before writing the
 *     output of the oldest of them. A call takes it only when it has at least four
 *     frames, the two blocks do not overlap, no port's samples lie inside
 *     either block, no output sample lands on a later frame's input (ports apart, or
 *     walking one buffer with the same non-zero stride from starts a whole number of
 *     samples apart that is not a positive multiple of the stride: in place, interleaved
 *     channels), and, in the variants whose guard reads MXCSR (generic_multi_core,
 *     pentium4, athlon4), all six exception masks of the caller are set.
 * Under these conditions the two loops give the same outputs, state words and MXCSR
 * flags, bit for bit. One difference remains: generic and athlon never read MXCSR, so a
 * caller that unmasks an exception there may see it trap at another operation of the
 * call than the frame-by-frame order would trap at, with the state block not yet
 * holding what the frames before the trap computed and fewer frames' outputs written.
 * Calls that do not trap are the same in every case. */
#ifndef WAHKERN_WAHKERN_H
#define WAHKERN_WAHKERN_H

#include <stdint.h>

#include <wahkern/wah_blocks.h>
#include <wahkern/wahkern_export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host's description of one channel buffer. Records of an array follow each other
 * without gaps. */
typedef struct PortBuffer {
    float* data;         /* 0 first sample of the buffer */
    int32_t stride;      /* 1 samples (not bytes) from one frame to the next; any value, 0 and negative included */
    int32_t valid;       /* 2 the first input's word must be exactly 1 for processing to happen; never written */
    uint32_t host_word3; /* 3 host's; never read or written */
    uint32_t host_word4; /* 4 host's; never read or written */
} PortBuffer;

/* Mono. Processes the first input into the first output with the mono coefficient and
 * state blocks. A call whose input_count is not 1 (with a valid first input and both
 * blocks) writes frame_count zeros into the first output, or nothing when outputs is
 * NULL, and leaves the state alone. A NULL inputs array, a NULL outputs array with
 * input_count 1, or a NULL block is ignored: nothing is written. The input may be the
 * output buffer (in-place). */
WAHKERN_API void WAHKERN_CALL GuitarWahWahMproc(const PortBuffer* inputs, int32_t input_count, int32_t frame_count,
                                                const PortBuffer* outputs, int32_t output_count, uint32_t reserved,
                                                const WahCoefficients* coefficients, WahState* state);

/* Stereo. Processes two inputs into two outputs with one shared wah position (the
 * control path runs on a mix of both inputs weighted by detector_mix) and one filter
 * per channel. A call whose input_count or output_count is not 2, whose inputs or
 * outputs array or either block is NULL, or whose first input is not valid, is ignored:
 * nothing is written. */
WAHKERN_API void WAHKERN_CALL GuitarWahWahSproc(const PortBuffer* inputs, int32_t input_count, int32_t frame_count,
                                                const PortBuffer* outputs, int32_t output_count, uint32_t reserved,
                                                const WahStereoCoefficients* coefficients, WahStereoState* state);

/* Function types for hosts that resolve the entry points at run time. */
typedef void(WAHKERN_CALL* GuitarWahWahMprocFn)(const PortBuffer*, int32_t, int32_t, const PortBuffer*, int32_t,
                                                uint32_t, const WahCoefficients*, WahState*);
typedef void(WAHKERN_CALL* GuitarWahWahSprocFn)(const PortBuffer*, int32_t, int32_t, const PortBuffer*, int32_t,
                                                uint32_t, const WahStereoCoefficients*, WahStereoState*);

#ifdef __cplusplus
}
#endif

WAHKERN_ASSERT_WORD(PortBuffer, data, 0);
#if UINTPTR_MAX == 0xFFFFFFFFu
/* Where pointers are 32-bit the record is the host's five words. */
WAHKERN_ASSERT_WORD(PortBuffer, stride, 1);
WAHKERN_ASSERT_WORD(PortBuffer, valid, 2);
WAHKERN_ASSERT_WORD(PortBuffer, host_word3, 3);
WAHKERN_ASSERT_WORD(PortBuffer, host_word4, 4);
WAHKERN_STATIC_ASSERT(sizeof(PortBuffer) == 20, "a channel record is five 32-bit words");
#endif

#endif /* WAHKERN_WAHKERN_H */
