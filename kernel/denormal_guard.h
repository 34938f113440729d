/* Denormal guard: the per-call change of the calling thread's MXCSR that keeps
 * subnormal numbers out of the arithmetic, and the load-time probe for DAZ support.
 *
 * wah_guard_enter is the first thing an entry point does and wah_guard_exit runs on
 * every return path. Nothing touches MXCSR inside the frame loop, and the x87 control
 * word is never touched. Which guard a variant carries is fixed by its target
 * (targets/wahkern_target.h). */
#ifndef WAHKERN_DENORMAL_GUARD_H
#define WAHKERN_DENORMAL_GUARD_H

#include <stdbool.h>
#include <stdint.h>
#include <xmmintrin.h>

#include "denormal_probe.h"
#include "wah_arith.h"
#include "wahkern_target.h"

#define WAH_MXCSR_FTZ 0x8000u
#define WAH_MXCSR_DAZ 0x0040u
#define WAH_MXCSR_EXCEPTION_MASKS 0x1F80u

/* What guard entry saved, held on the caller's stack for one call. */
typedef struct wah_guard {
    uint32_t saved_mxcsr;  /* full-restore: the whole entry value */
    uint32_t saved_ftz;    /* mode-bit: entry FTZ bit (0 or 0x8000) */
    uint32_t saved_daz;    /* mode-bit: entry DAZ bit (0 or 0x40) */
    uint32_t caller_masks; /* the caller's six exception masks, as read at entry */
} wah_guard;

/* Keeps the compiler from moving memory accesses across an MXCSR change. */
#define WAH_FP_ENV_BARRIER() __asm__ __volatile__("" ::: "memory")

WAH_INLINE wah_guard wah_guard_enter(bool daz_supported)
{
    /* Without a guard MXCSR is never read, so the masks count as all set. */
    wah_guard guard = {.saved_mxcsr = 0, .saved_ftz = 0, .saved_daz = 0, .caller_masks = WAH_MXCSR_EXCEPTION_MASKS};
    (void)daz_supported;
#if WAHKERN_GUARD_KIND == WAHKERN_GUARD_FULL_RESTORE
    /* Nothing is cleared: the caller's FTZ, DAZ, rounding and masks stay in force. */
    guard.saved_mxcsr = _mm_getcsr();
    guard.caller_masks = guard.saved_mxcsr & WAH_MXCSR_EXCEPTION_MASKS;
    uint32_t guarded = guard.saved_mxcsr | WAH_MXCSR_FTZ;
#  if WAHKERN_HAS_DAZ_PROBE
    if (daz_supported) {
        guarded |= WAH_MXCSR_DAZ;
    }
#  endif
    _mm_setcsr(guarded);
#elif WAHKERN_GUARD_KIND == WAHKERN_GUARD_MODE_BIT
    /* Each change is a read-modify-write of its own, so flags raised in between stay. */
    const uint32_t entry = _mm_getcsr();
    guard.saved_ftz = entry & WAH_MXCSR_FTZ;
    guard.caller_masks = entry & WAH_MXCSR_EXCEPTION_MASKS;
    guard.saved_daz = _mm_getcsr() & WAH_MXCSR_DAZ;
    _mm_setcsr(_mm_getcsr() | WAH_MXCSR_FTZ);
    _mm_setcsr(_mm_getcsr() | WAH_MXCSR_DAZ);
#endif
    WAH_FP_ENV_BARRIER();
    return guard;
}

/* Whether every floating-point exception is masked for the call, so that no operation
 * traps and only the results and the sticky flags can be seen: then operations of
 * different frames may be reordered. With any exception unmasked, a trap must land
 * where the frame-by-frame order puts it. Variants without a guard never read MXCSR
 * and cannot tell. */
WAH_INLINE bool wah_guard_all_exceptions_masked(wah_guard guard)
{
    return guard.caller_masks == WAH_MXCSR_EXCEPTION_MASKS;
}

WAH_INLINE void wah_guard_exit(wah_guard guard)
{
    WAH_FP_ENV_BARRIER();
    (void)guard;
#if WAHKERN_GUARD_KIND == WAHKERN_GUARD_FULL_RESTORE
    /* Flags the call raised do not reach the caller. */
    _mm_setcsr(guard.saved_mxcsr);
#elif WAHKERN_GUARD_KIND == WAHKERN_GUARD_MODE_BIT
    /* Only FTZ and DAZ go back; flags the call raised stay for the caller. */
    _mm_setcsr((_mm_getcsr() & ~WAH_MXCSR_FTZ) | guard.saved_ftz);
    _mm_setcsr((_mm_getcsr() & ~WAH_MXCSR_DAZ) | guard.saved_daz);
#endif
}

/* Defines a translation unit's own daz_supported flag and the static initialiser that
 * probes it at load, before either entry point can be called. Each entry point has its
 * own flag and its own run of the probe; other targets have neither. */
#if WAHKERN_HAS_DAZ_PROBE
#  define WAH_DEFINE_DAZ_PROBE()                                         \
    static bool daz_supported = false;                                   \
    __attribute__((constructor)) static void wah_probe_daz_at_load(void) \
    {                                                                    \
      daz_supported = false;                                             \
      daz_supported = wah_daz_supported_by_mask(wah_read_mxcsr_mask());  \
    }
#else
#  define WAH_DEFINE_DAZ_PROBE() static const bool daz_supported = false;
#endif

#endif /* WAHKERN_DENORMAL_GUARD_H */
