/* Small arithmetic helpers shared by the kernel's stages.
 *
 * Everything inside a frame is carried in double precision and rounded to single
 * precision only where a value is stored or written out. The build forbids FMA
 * contraction and fast-math, and keeps i686 off the x87 unit, so each C operation
 * below is one IEEE operation in the order written. */
#ifndef WAHKERN_WAH_ARITH_H
#define WAHKERN_WAH_ARITH_H

#include <stdint.h>

#include "wahkern_target.h"

#define WAH_INLINE static inline __attribute__((always_inline))

/* The single-precision number nearest 1e-30, widened: added inside the recursions so
 * that they never decay into denormal range or to exact zero. */
#define WAH_DENORMAL_OFFSET ((double)1e-30f)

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
    __asm__("" : "+x"(value));
    return (float)value;
}

/* Marks a value as used. The frame-by-frame order performs some operations every frame
 * whose results a frame may not need (the envelope in manual mode); their sticky flags
 * (invalid from a NaN comparison, precision, overflow) are part of what a call leaves in
 * MXCSR, so the compiler must not drop them, however the loop around them is arranged. */
WAH_INLINE void wah_keep_for_flags(double value)
{
    __asm__ __volatile__("" : : "x"(value));
}

#endif /* WAHKERN_WAH_ARITH_H */
