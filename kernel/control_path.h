/* Control path: input sample -> detector prefilter -> rectified, clamped, scaled
 * envelope (or the manual position) -> four-stage smoother -> control value.
 *
 * Called once per frame by both entry points, before the wah filter. Reads the
 * detector and envelope fields of the coefficient block and updates the detector and
 * smoother words of the state block. The returned control value is unrounded; the
 * filter uses it at full double precision. */
#ifndef WAHKERN_CONTROL_PATH_H
#define WAHKERN_CONTROL_PATH_H

#include <wahkern/wah_blocks.h>

#include "wah_arith.h"

/* How the clamp forms ceiling - floor when the envelope is above the ceiling: the mono
 * function subtracts in double precision, the stereo function in single precision. */
typedef enum { WAH_SPAN_DOUBLE, WAH_SPAN_SINGLE } wah_span_precision;

/* Second-order detector section. Its output is doubled, so the host supplies the five
 * coefficients at half their nominal value. Runs in both modes, so switching to auto
 * mode finds it settled. */
WAH_INLINE double wah_detector_prefilter(const WahCoefficients* c, WahState* s, double x, float x_stored)
{
    const double b0 = c->det_b0, b1 = c->det_b1, b2 = c->det_b2;
    const double a1 = c->det_a1, a2 = c->det_a2;
    const double x1 = s->det_x1, x2 = s->det_x2, y1 = s->det_y1, y2 = s->det_y2;
#if WAHKERN_DENORMAL_OFFSET
    const double t = ((WAH_DENORMAL_OFFSET - a2 * y2) - a1 * y1) + ((b1 * x1 + b2 * x2) + b0 * x);
#else
    const double t = (((b1 * x1 + b2 * x2) + b0 * x) - a2 * y2) - a1 * y1;
#endif
    const double d = t + t;
    wah_copy_word(&s->det_x2, &s->det_x1);
    s->det_x1 = x_stored;
    wah_copy_word(&s->det_y2, &s->det_y1);
    s->det_y1 = (float)d;
    return d;
}

/* Rectified envelope, clamped between floor and ceiling, floor subtracted, scaled by
 * the sensitivity; its magnitude is the auto-mode target. Strict comparisons: an
 * envelope equal to the ceiling takes the middle branches, which give the same value
 * as the first. Formed every frame in both modes. */
WAH_INLINE double wah_scaled_envelope(const WahCoefficients* c, double d, wah_span_precision span)
{
    const double e = __builtin_fabs(d * wah_pow2_of_shift(wah_int_field(&c->det_shift)));
    const double ceiling = c->env_ceiling, floor = c->env_floor;
    double u;
    if (e > ceiling) {
        /* The older release forms the mono span in single precision too. */
        const double single_span = (double)wah_single_sub(c->env_ceiling, c->env_floor);
        u = span == WAH_SPAN_SINGLE ? single_span : WAH_BY_RELEASE(ceiling - floor, single_span);
    } else if (floor > e) {
        u = 0.0;
    } else {
        u = e - floor;
    }
    const double sensitivity = (double)c->sens_gain * wah_pow2_of_shift(wah_int_field(&c->sens_shift));
#if WAHKERN_DENORMAL_OFFSET
    const double w = sensitivity * (u + WAH_DENORMAL_OFFSET);
#else
    const double w = sensitivity * u;
#endif
    return w;
}

/* Manual target: the host's position, raised to at least 0.001 (no upper limit; a NaN
 * position fails the comparison and passes through). */
WAH_INLINE double wah_manual_target(const WahCoefficients* c)
{
    const double position = c->manual_position;
    return position < 0.001 ? 0.001 : position;
}

/* Four one-pole stages in cascade sharing one pole: attack while the target is above
 * the previous control value, release otherwise (equality included). Each stage takes
 * the previous stage's new value unrounded; only the stored copies are rounded. */
WAH_INLINE double wah_smoother_step(const WahCoefficients* c, WahState* s, double v)
{
    /* A real branch, not a select: predicted, it keeps the comparison off the chain that
     * runs from one frame's control value to the next frame's pole. (The empty asm keeps
     * the compiler from turning it into a compare-and-blend.) */
    double a;
    if (v > (double)s->smooth4) {
        a = (double)c->attack_coef;
        __asm__ __volatile__("" : "+" WAH_DOUBLE_REGISTER(a));
    } else {
        a = (double)c->release_coef;
    }
    const double t1 = v + a * ((double)s->smooth1 - v);
    const double t2 = t1 + a * ((double)s->smooth2 - t1);
    const double t3 = t2 + a * ((double)s->smooth3 - t2);
    const double f = t3 + a * ((double)s->smooth4 - t3);
    s->smooth1 = (float)t1;
    s->smooth2 = (float)t2;
    s->smooth3 = (float)t3;
    s->smooth4 = (float)f;
    return f;
}

/* One frame of the control path. x is the detector input widened to double, x_stored
 * its single-precision copy for the detector memory. */
WAH_INLINE double wah_control_path(const WahCoefficients* c, WahState* s, double x, float x_stored,
                                   wah_span_precision span)
{
    const double d = wah_detector_prefilter(c, s, x, x_stored);
    const double w = wah_scaled_envelope(c, d, span);
    wah_keep_for_flags(w); /* needed in auto mode only, its flags in both */
    const double target = wah_int_field(&c->auto_mode) ? __builtin_fabs(w) : wah_manual_target(c);
    return wah_smoother_step(c, s, target);
}

#endif /* WAHKERN_CONTROL_PATH_H */
