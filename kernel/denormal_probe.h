/* Load-time probe for denormals-are-zero support: the processor's mask of supported
 * MXCSR bits, read from an FXSAVE image. */
#ifndef WAHKERN_DENORMAL_PROBE_H
#define WAHKERN_DENORMAL_PROBE_H

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#define WAH_FXSAVE_SCRATCH_BYTES 528 /* the 512-byte image plus slack for 16-byte alignment */
#define WAH_FXSAVE_MXCSR_MASK_OFFSET 28

/* DAZ is supported when bit 6 of MXCSR_MASK is set. A zero mask (processors that
 * predate the field, or a field left unwritten) means the documented default 0xFFBF,
 * in which bit 6 is clear. */
static inline bool wah_daz_supported_by_mask(uint32_t mxcsr_mask)
{
    return (mxcsr_mask & 0x40u) != 0;
}

/* FXSAVE into a zeroed area on the stack, image at its first 16-byte boundary. FXSAVE
 * only stores; no processor state changes. */
static inline uint32_t wah_read_mxcsr_mask(void)
{
    unsigned char scratch[WAH_FXSAVE_SCRATCH_BYTES];
    for (unsigned i = 0; i < sizeof scratch; ++i) {
        ((volatile unsigned char*)scratch)[i] = 0;
    }
    unsigned char* image = scratch + ((16u - ((uintptr_t)scratch & 15u)) & 15u);
    __asm__ __volatile__("fxsave %0" : "=m"(*(unsigned char(*)[512])image));
    uint32_t mask;
    memcpy(&mask, image + WAH_FXSAVE_MXCSR_MASK_OFFSET, sizeof mask);
    return mask;
}

#endif /* WAHKERN_DENORMAL_PROBE_H */
