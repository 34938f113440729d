/* What each processor target fixes about the kernel, and nothing else: the denormal
 * guard it carries and whether the denormal offset is part of its arithmetic; and what
 * the release fixes: a few groupings of the arithmetic, and which loops it has.
 *
 * Names. Two prefixes, one rule:
 *   - WAHKERN_ names say what a variant is. The build hands in its inputs
 *     (WAHKERN_TARGET_<NAME>, WAHKERN_BUILD_OLDER_RELEASE, WAHKERN_BUILD_FRAME_BY_FRAME_ONLY,
 *     WAHKERN_BUILDING_LIBRARY; targets/CMakeLists.txt) and this header alone derives
 *     from them the variant's switches, WAHKERN_HAS_<WHAT>, always defined, 0 or 1, and
 *     tested with #if, and its values, WAHKERN_GUARD_KIND among the WAHKERN_GUARD_<KIND>
 *     constants. The public headers' WAHKERN_API, WAHKERN_CALL and WAHKERN_STATIC_ASSERT
 *     are the interface's own.
 *   - WAH_ names (with the wah_ functions and types) are the kernel's own: formulas,
 *     constants and helpers, the same in every variant. Where one differs by variant it
 *     reads a WAHKERN_HAS_ switch (WAH_BY_RELEASE, WAH_HAS_PAIRED_LANES).
 * Exactly one WAHKERN_TARGET_<NAME> is defined by the build of each variant. Everything
 * else in the kernel is shared. */
#ifndef WAHKERN_TARGET_H
#define WAHKERN_TARGET_H

#if defined(WAHKERN_HAS_DENORMAL_OFFSET) || defined(WAHKERN_HAS_DAZ_PROBE) || defined(WAHKERN_HAS_OLDER_GROUPINGS) || \
    defined(WAHKERN_HAS_X87_DOUBLES) || defined(WAHKERN_HAS_BATCHED_LOOP) || defined(WAHKERN_GUARD_KIND)
#  error "a variant's switches and values are derived here only, from the build's inputs"
#endif

#define WAHKERN_GUARD_NONE 0         /* MXCSR is never read or written */
#define WAHKERN_GUARD_MODE_BIT 1     /* FTZ and DAZ on during the call, each bit given back on exit */
#define WAHKERN_GUARD_FULL_RESTORE 2 /* FTZ (and DAZ where probed) on, whole MXCSR restored on exit */

#if defined(WAHKERN_TARGET_GENERIC) || defined(WAHKERN_TARGET_ATHLON)
#  define WAHKERN_GUARD_KIND WAHKERN_GUARD_NONE
#  define WAHKERN_HAS_DAZ_PROBE 0
#  define WAHKERN_HAS_DENORMAL_OFFSET 1
#elif defined(WAHKERN_TARGET_GENERIC_MULTI_CORE)
/* No offset: the guard flushes subnormals instead, so silence decays to exact zero. */
#  define WAHKERN_GUARD_KIND WAHKERN_GUARD_MODE_BIT
#  define WAHKERN_HAS_DAZ_PROBE 0
#  define WAHKERN_HAS_DENORMAL_OFFSET 0
#elif defined(WAHKERN_TARGET_PENTIUM4)
/* DAZ only where the load-time probe found it: LDMXCSR faults on an unsupported bit. */
#  define WAHKERN_GUARD_KIND WAHKERN_GUARD_FULL_RESTORE
#  define WAHKERN_HAS_DAZ_PROBE 1
#  define WAHKERN_HAS_DENORMAL_OFFSET 1
#elif defined(WAHKERN_TARGET_ATHLON4)
#  define WAHKERN_GUARD_KIND WAHKERN_GUARD_FULL_RESTORE
#  define WAHKERN_HAS_DAZ_PROBE 0
#  define WAHKERN_HAS_DENORMAL_OFFSET 1
#else
#  error "define one WAHKERN_TARGET_<NAME> (see targets/CMakeLists.txt)"
#endif

/* The release. The older one (three targets, for hosts that carry projects rendered
 * with it) groups five computations differently; WAH_BY_RELEASE(current, older) picks
 * the grouping at each of those places, so both releases keep one source of the
 * formulas. */
#if defined(WAHKERN_BUILD_OLDER_RELEASE) && WAHKERN_BUILD_OLDER_RELEASE
#  define WAHKERN_HAS_OLDER_GROUPINGS 1
#  define WAH_BY_RELEASE(current, older) (older)
#  if !defined(WAHKERN_TARGET_GENERIC_MULTI_CORE) && !defined(WAHKERN_TARGET_PENTIUM4) && \
      !defined(WAHKERN_TARGET_ATHLON4)
#    error "the older release has GENERIC_MULTI_CORE, PENTIUM4 and ATHLON4 only"
#  endif
#else
#  define WAHKERN_HAS_OLDER_GROUPINGS 0
#  define WAH_BY_RELEASE(current, older) (current)
#endif

/* The older ATHLON4 runs its double-precision steps on the x87 unit (its processor has
 * SSE but not SSE2) and its single-precision steps as SSE scalar single operations. */
#if WAHKERN_HAS_OLDER_GROUPINGS && defined(WAHKERN_TARGET_ATHLON4)
#  define WAHKERN_HAS_X87_DOUBLES 1
#else
#  define WAHKERN_HAS_X87_DOUBLES 0
#endif

/* The batched frame loop (batched_loop.h): in every current-release variant. The older
 * release runs frame by frame only: the paired SSE2 lanes of the batched loop carry the
 * current groupings, and its ATHLON4 has no SSE2 at all. The benchmarks build each
 * variant once more without it (WAHKERN_BUILD_FRAME_BY_FRAME_ONLY=1) to time the two
 * loops against each other. */
#if WAHKERN_HAS_OLDER_GROUPINGS || (defined(WAHKERN_BUILD_FRAME_BY_FRAME_ONLY) && WAHKERN_BUILD_FRAME_BY_FRAME_ONLY)
#  define WAHKERN_HAS_BATCHED_LOOP 0
#else
#  define WAHKERN_HAS_BATCHED_LOOP 1
#endif

#endif /* WAHKERN_TARGET_H */
