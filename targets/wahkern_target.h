/* What each processor target fixes about the kernel, and nothing else: the denormal
 * guard it carries and whether the denormal offset is part of its arithmetic; and what
 * the release fixes: a few groupings of the arithmetic.
 *
 * Exactly one WAHKERN_TARGET_<NAME> is defined by the build of each variant, and
 * WAHKERN_RELEASE_OLDER=1 for the older release (targets/CMakeLists.txt). Everything
 * else in the kernel is shared. */
#ifndef WAHKERN_TARGET_H
#define WAHKERN_TARGET_H

#define WAHKERN_GUARD_NONE 0         /* MXCSR is never read or written */
#define WAHKERN_GUARD_MODE_BIT 1     /* FTZ and DAZ on during the call, each bit given back on exit */
#define WAHKERN_GUARD_FULL_RESTORE 2 /* FTZ (and DAZ where probed) on, whole MXCSR restored on exit */

#if defined(WAHKERN_TARGET_GENERIC) || defined(WAHKERN_TARGET_ATHLON)
#  define WAHKERN_GUARD WAHKERN_GUARD_NONE
#  define WAHKERN_GUARD_PROBES_DAZ 0
#  define WAHKERN_DENORMAL_OFFSET 1
#elif defined(WAHKERN_TARGET_GENERIC_MULTI_CORE)
/* No offset: the guard flushes subnormals instead, so silence decays to exact zero. */
#  define WAHKERN_GUARD WAHKERN_GUARD_MODE_BIT
#  define WAHKERN_GUARD_PROBES_DAZ 0
#  define WAHKERN_DENORMAL_OFFSET 0
#elif defined(WAHKERN_TARGET_PENTIUM4)
/* DAZ only where the load-time probe found it: LDMXCSR faults on an unsupported bit. */
#  define WAHKERN_GUARD WAHKERN_GUARD_FULL_RESTORE
#  define WAHKERN_GUARD_PROBES_DAZ 1
#  define WAHKERN_DENORMAL_OFFSET 1
#elif defined(WAHKERN_TARGET_ATHLON4)
#  define WAHKERN_GUARD WAHKERN_GUARD_FULL_RESTORE
#  define WAHKERN_GUARD_PROBES_DAZ 0
#  define WAHKERN_DENORMAL_OFFSET 1
#else
#  error "define one WAHKERN_TARGET_<NAME> (see targets/CMakeLists.txt)"
#endif

/* The release. The older one (three targets, for hosts that carry projects rendered
 * with it) groups five computations differently; WAH_BY_RELEASE(current, older) picks
 * the grouping at each of those places, so both releases keep one source of the
 * formulas. It runs frame by frame only: the paired SSE2 lanes of the batched loop
 * carry the current groupings, and its ATHLON4 has no SSE2 at all. */
#ifndef WAHKERN_RELEASE_OLDER
#  define WAHKERN_RELEASE_OLDER 0
#endif
#if WAHKERN_RELEASE_OLDER
#  define WAH_BY_RELEASE(current, older) (older)
#  define WAHKERN_BATCHED_LOOP 0
#  if !defined(WAHKERN_TARGET_GENERIC_MULTI_CORE) && !defined(WAHKERN_TARGET_PENTIUM4) && \
      !defined(WAHKERN_TARGET_ATHLON4)
#    error "the older release has GENERIC_MULTI_CORE, PENTIUM4 and ATHLON4 only"
#  endif
#else
#  define WAH_BY_RELEASE(current, older) (current)
#endif

/* The older ATHLON4 runs its double-precision steps on the x87 unit (its processor has
 * SSE but not SSE2) and its single-precision steps as SSE scalar single operations. */
#if WAHKERN_RELEASE_OLDER && defined(WAHKERN_TARGET_ATHLON4)
#  define WAHKERN_X87_DOUBLE 1
#else
#  define WAHKERN_X87_DOUBLE 0
#endif

#endif /* WAHKERN_TARGET_H */
