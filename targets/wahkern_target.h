/* What each processor target fixes about the kernel, and nothing else: the denormal
 * guard it carries and whether the denormal offset is part of its arithmetic.
 *
 * Exactly one WAHKERN_TARGET_<NAME> is defined by the build of each variant
 * (targets/CMakeLists.txt). Everything else in the kernel is shared. */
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

#endif /* WAHKERN_TARGET_H */
