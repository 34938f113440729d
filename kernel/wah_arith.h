/* Small arithmetic helpers shared by the kernel's stages.
 *
 * Everything inside a frame is carried in double precision and rounded to single
 * precision only where a value is stored or written out. The build forbids FMA
 * contraction and fast-math, and keeps i686 off the x87 unit, so each C operation is
 * one IEEE operation in the order written.
 *
 * Two lane types carry the arithmetic: a double (the scalar path, one frame) and a
 * wah_pair (two frames, or two channels, in the two double lanes of an SSE2 register).
 * A packed IEEE operation rounds each lane exactly as the scalar one and raises the same
 * flags, so a formula written once as an expression over its operands (the WAH_...
 * macros of the stage headers) gives the same bits on either path. In an expression a
 * scalar operand stands for itself in both lanes. Both lanes always hold a real frame
 * or channel: nothing is ever computed on a padding lane.
 *
 * The one exception to scalar SSE2 is the older ATHLON4 (WAHKERN_HAS_X87_DOUBLES): its
 * double-precision steps run on the x87 unit, where an expression is evaluated in long
 * double (FLT_EVAL_METHOD 2) and rounded to the caller's x87 precision control, and
 * every named double is rounded to double; it runs frame by frame only, so the paired
 * lanes never meet it.
 *
 * A variant library gets its target's switches (wahkern_target.h). Host code (C or
 * C++), built for no target, may include the stage headers for their formulas and gets
 * the current release's groupings. */
#ifndef WAHKERN_WAH_ARITH_H
#define WAHKERN_WAH_ARITH_H

#include <emmintrin.h>
#include <stdint.h>

#ifdef WAHKERN_BUILDING_LIBRARY
#  include "wahkern_target.h"
#endif
#ifndef WAH_BY_RELEASE
#  define WAH_BY_RELEASE(current, older) (current)
#endif

#define WAH_INLINE static inline __attribute__((always_inline))

/* The single-precision number nearest 1e-30, widened: added inside the recursions so
 * that they never decay into denormal range or to exact zero. It is kept in a float
 * object: where FLT_EVAL_METHOD is 2 the literal 1e-30f itself has long double
 * precision, and widening it would give the double nearest 1e-30 instead. */
static const float wah_denormal_offset_single = 1e-30f;
#define WAH_DENORMAL_OFFSET ((double)wah_denormal_offset_single)

/* The asm operand constraint of a register holding a double, for the empty asm
 * statements that keep the compiler from folding a value: an SSE register, or on the
 * x87 unit the top of its stack. */
#if WAHKERN_HAS_X87_DOUBLES
#  define WAH_DOUBLE_REGISTER "t"
#else
#  define WAH_DOUBLE_REGISTER "x"
#endif

/* Reads an integer field of a block (a flag or a shift count). A host may point an
 * output buffer over a block, so a sample written as a float can land on such a field
 * and must be read back the next frame: the read may alias a float store. */
typedef int32_t __attribute__((may_alias)) wah_aliased_int32;

WAH_INLINE int32_t wah_int_field(const int32_t* field)
{
    return *(const wah_aliased_int32*)field;
}

/* 2^(shift mod 32), formed from the shift count each frame. */
WAH_INLINE double wah_pow2_of_shift(int32_t shift)
{
    return (double)((uint32_t)1 << ((uint32_t)shift & 31u));
}

/* Rounds a value to single precision through a real conversion. The compiler would
 * otherwise fold (float)(double)x back to x; the conversion must happen, because under
 * flush-to-zero it is what turns a denormal input sample into a zero. */
WAH_INLINE float wah_round_to_single(double value)
{
    __asm__("" : "+" WAH_DOUBLE_REGISTER(value));
    return (float)value;
}

/* Marks a value as used. The frame-by-frame order performs some operations every frame
 * whose results a frame may not need (the envelope in manual mode); their sticky flags
 * (invalid from a NaN comparison, precision, overflow) are part of what a call leaves in
 * MXCSR, so the compiler must not drop them, however the loop around them is arranged. */
WAH_INLINE void wah_keep_for_flags(double value)
{
    __asm__ __volatile__("" : : WAH_DOUBLE_REGISTER(value));
}

/* The single-precision steps (the output gain, the stereo detector mix, the ceiling
 * span), one SSE scalar single operation each. Where doubles live on the x87 unit, C
 * arithmetic on floats would go there too, so the operations are written as SSE
 * intrinsics; elsewhere the compiler emits the same instructions for plain C. */
#if WAHKERN_HAS_X87_DOUBLES
#  define WAH_SINGLE_OP(a, b, intrinsic, op) _mm_cvtss_f32(intrinsic(_mm_set_ss(a), _mm_set_ss(b)))
#else
#  define WAH_SINGLE_OP(a, b, intrinsic, op) ((a)op(b))
#endif

WAH_INLINE float wah_single_sub(float a, float b)
{
    return WAH_SINGLE_OP(a, b, _mm_sub_ss, -);
}

WAH_INLINE float wah_single_mul(float a, float b)
{
    return WAH_SINGLE_OP(a, b, _mm_mul_ss, *);
}

WAH_INLINE float wah_single_add(float a, float b)
{
    return WAH_SINGLE_OP(a, b, _mm_add_ss, +);
}

/* Raw copies of sample and state words (bypass output, memory moves, a stereo sample
 * into its filter memory), bit for bit. Where doubles live on the x87 unit they go as
 * 32-bit integers: an x87 load and store would quiet a signalling NaN. SSE moves keep
 * every bit, so elsewhere a copy is a plain assignment the compiler may keep in an SSE
 * register. */
typedef uint32_t __attribute__((may_alias)) wah_word;

WAH_INLINE void wah_copy_word(float* to, const float* from)
{
#if WAHKERN_HAS_X87_DOUBLES
    uint32_t word = *(const wah_word*)from;
    /* In a general register: the compiler could otherwise forward the word from a float
     * load of the same address and store it from the x87 stack. */
    __asm__("" : "+r"(word));
    *(wah_word*)to = word;
#else
    *to = *from;
#endif
}

/* The paired lanes need SSE2 doubles: everywhere but the older ATHLON4. */
#define WAH_HAS_PAIRED_LANES (!WAHKERN_HAS_X87_DOUBLES)

#if WAH_HAS_PAIRED_LANES
/* The paired lane type, and single-precision values in the low two float lanes of an
 * __m128 (the upper two are zero and never computed on). */
typedef __m128d wah_pair;

WAH_INLINE wah_pair wah_pair_of(double value)
{
    return _mm_set1_pd(value);
}

WAH_INLINE wah_pair wah_pair_of_lanes(double lane0, double lane1)
{
    return _mm_set_pd(lane1, lane0);
}

/* Rounds both lanes to single precision, and widens them back. */
WAH_INLINE __m128 wah_pair_round(wah_pair value)
{
    return _mm_cvtpd_ps(value);
}

WAH_INLINE wah_pair wah_pair_widen(__m128 singles)
{
    return _mm_cvtps_pd(singles);
}

/* Lane 0 and lane 1 of a pair, and of the low two float lanes. */
WAH_INLINE double wah_lane0(wah_pair value)
{
    return _mm_cvtsd_f64(value);
}

WAH_INLINE double wah_lane1(wah_pair value)
{
    return _mm_cvtsd_f64(_mm_unpackhi_pd(value, value));
}

WAH_INLINE float wah_single_lane0(__m128 singles)
{
    return _mm_cvtss_f32(singles);
}

WAH_INLINE float wah_single_lane1(__m128 singles)
{
    return _mm_cvtss_f32(_mm_shuffle_ps(singles, singles, 1));
}

WAH_INLINE float wah_single_lane(__m128 singles, int lane)
{
    return lane == 0 ? wah_single_lane0(singles) : wah_single_lane1(singles);
}

/* Two singles into lanes 0 and 1. */
WAH_INLINE __m128 wah_singles_of(float lane0, float lane1)
{
    return _mm_unpacklo_ps(_mm_set_ss(lane0), _mm_set_ss(lane1));
}

#endif

#endif /* WAHKERN_WAH_ARITH_H */
