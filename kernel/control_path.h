/* Control path: input sample -> detector prefilter -> rectified, clamped, scaled
 * envelope (or the manual position) -> four-stage smoother -> control value.
 *
 * Called once per frame by both entry points, before the wah filter. Reads the
 * detector and envelope fields of the coefficient block and updates the detector and
 * smoother words of the state block. The returned control value is unrounded; the
 * filter uses it at full double precision. The detector's sums and the stereo detector
 * mix are WAH_... macros, as the formulas in wah_filter.h are, because the batched loop
 * also forms them on pairs of frames (the feed-forward sum) or four frames at once (the
 * mix); the envelope, the target and the smoother exist only as the one-frame functions
 * below, which the batched loop runs frame after frame. */
#ifndef WAHKERN_CONTROL_PATH_H
#define WAHKERN_CONTROL_PATH_H

#include <stdbool.h>

#include <wahkern/wah_blocks.h>

#include "wah_arith.h"
#include "wahkern_target.h"

/* How the clamp forms ceiling - floor when the envelope is above the ceiling: the stereo
 * function subtracts in single precision, the mono function in double precision (in
 * single precision too in the older release). */
typedef enum { WAH_SPAN_DOUBLE, WAH_SPAN_SINGLE } wah_span_precision;
#define WAH_MONO_SPAN WAH_BY_RELEASE(WAH_SPAN_DOUBLE, WAH_SPAN_SINGLE)
#define WAH_STEREO_SPAN WAH_SPAN_SINGLE

/* ---- Stereo detector input -------------------------------------------------------- */

/* The right channel's share m of the detector input, each operation in single
 * precision and in this order: ((1 - m) * left) + (m * right). Written once over the
 * single-precision operations of its lanes: one frame (SSE scalar single, also where
 * doubles live on the x87) or four frames at once (batched_stereo.h). */
#define WAH_DETECTOR_MIX(sub, mul, add, one, m, left, right) add(mul(sub(one, m), left), mul(m, right))

static inline float wah_detector_mix(float m, float left, float right)
{
    return WAH_DETECTOR_MIX(wah_single_sub, wah_single_mul, wah_single_add, 1.0f, m, left, right);
}

/* ---- Detector prefilter ---------------------------------------------------------- */

/* A second-order section whose output is doubled, so the host supplies the five
 * coefficients at half their nominal value. The sum in two parts: the feed-forward part
 * (inputs only), then the feedback products; with the offset the feedback part comes
 * first and the feed-forward part is added to it, without it the feedback products are
 * subtracted from the feed-forward part. Each field meets a double operand, so C widens
 * it; c may also hold the fields widened already (wah_wide_fields). */
#define WAH_DETECTOR_FEEDFORWARD(c, x, x1, x2) (((c)->det_b1 * (x1) + (c)->det_b2 * (x2)) + (c)->det_b0 * (x))
#if WAHKERN_HAS_DENORMAL_OFFSET
#  define WAH_DETECTOR_SUM(c, feedforward, y1, y2) \
    (((WAH_DENORMAL_OFFSET - (c)->det_a2 * (y2)) - (c)->det_a1 * (y1)) + (feedforward))
#else
#  define WAH_DETECTOR_SUM(c, feedforward, y1, y2) (((feedforward) - (c)->det_a2 * (y2)) - (c)->det_a1 * (y1))
#endif

/* t + t as a function, so that a sum handed in is evaluated once. */
WAH_INLINE double wah_doubled(double t)
{
    return t + t;
}
/* The detector recursion's output: its sum doubled, for coefficients c (the block or its
 * widened fields). */
#define WAH_DETECTOR_OUTPUT(c, feedforward, y1, y2) wah_doubled(WAH_DETECTOR_SUM(c, feedforward, y1, y2))

/* Runs in both modes, so switching to auto mode finds it settled. x is the detector
 * input widened, x_stored what its memory receives. */
WAH_INLINE double wah_detector_prefilter(const WahCoefficients* c, WahState* s, double x, float x_stored)
{
    const double d = WAH_DETECTOR_OUTPUT(c, WAH_DETECTOR_FEEDFORWARD(c, x, (double)s->det_x1, (double)s->det_x2),
                                         (double)s->det_y1, (double)s->det_y2);
    wah_copy_word(&s->det_x2, &s->det_x1);
    s->det_x1 = x_stored;
    wah_copy_word(&s->det_y2, &s->det_y1);
    s->det_y1 = (float)d;
    return d;
}

/* ---- Envelope and target --------------------------------------------------------- */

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
        u = span == WAH_SPAN_SINGLE ? (double)wah_single_sub(c->env_ceiling, c->env_floor) : ceiling - floor;
    } else if (floor > e) {
        u = 0.0;
    } else {
        u = e - floor;
    }
    const double sensitivity = (double)c->sens_gain * wah_pow2_of_shift(wah_int_field(&c->sens_shift));
#if WAHKERN_HAS_DENORMAL_OFFSET
    return sensitivity * (u + WAH_DENORMAL_OFFSET);
#else
    return sensitivity * u;
#endif
}

/* Manual target: the host's position, raised to at least 0.001 (no upper limit; a NaN
 * position fails the comparison and passes through). */
WAH_INLINE double wah_manual_target(const WahCoefficients* c)
{
    const double position = c->manual_position;
    return position < 0.001 ? 0.001 : position;
}

/* The smoother's target from the detector output d: the envelope's magnitude in auto
 * mode, the manual position otherwise (the envelope is formed all the same: its flags
 * are part of the frame). */
WAH_INLINE double wah_smoother_target(const WahCoefficients* c, double d, wah_span_precision span, bool auto_mode)
{
    const double w = wah_scaled_envelope(c, d, span);
    wah_keep_for_flags(w);
    return auto_mode ? __builtin_fabs(w) : wah_manual_target(c);
}

/* ---- Smoother -------------------------------------------------------------------- */

/* One one-pole stage moving its stored value towards its input by the pole a. */
#define WAH_SMOOTHER_STAGE(input, stored, a) ((input) + (a) * ((stored) - (input)))

/* The pole: attack while the target is above the previous control value, release
 * otherwise (equality included). A real branch, not a select: predicted, it keeps the
 * comparison off the chain that runs from one frame's control value to the next frame's
 * pole. (The empty asm keeps the compiler from turning it into a compare-and-blend.) */
WAH_INLINE double wah_smoother_pole(const WahCoefficients* c, double v, double previous_control)
{
    double a;
    if (v > previous_control) {
        a = (double)c->attack_coef;
        __asm__ __volatile__("" : "+" WAH_DOUBLE_REGISTER(a));
    } else {
        a = (double)c->release_coef;
    }
    return a;
}

/* Four stages in cascade sharing one pole, on the four stored stages: each stage takes
 * the previous stage's new value unrounded; only the stored copies are rounded. Returns
 * the control value F, unrounded. */
WAH_INLINE double wah_smoother_cascade(const WahCoefficients* c, float* s1, float* s2, float* s3, float* s4, double v)
{
    const double previous = *s4;
    const double a = wah_smoother_pole(c, v, previous);
    const double t1 = WAH_SMOOTHER_STAGE(v, (double)*s1, a);
    const double t2 = WAH_SMOOTHER_STAGE(t1, (double)*s2, a);
    const double t3 = WAH_SMOOTHER_STAGE(t2, (double)*s3, a);
    const double f = WAH_SMOOTHER_STAGE(t3, previous, a);
    *s1 = (float)t1;
    *s2 = (float)t2;
    *s3 = (float)t3;
    *s4 = (float)f;
    return f;
}

WAH_INLINE double wah_smoother_step(const WahCoefficients* c, WahState* s, double v)
{
    return wah_smoother_cascade(c, &s->smooth1, &s->smooth2, &s->smooth3, &s->smooth4, v);
}

/* One frame of the control path, frame by frame on the state block. x is the detector
 * input widened to double, x_stored its single-precision copy for the detector memory. */
WAH_INLINE double wah_control_path(const WahCoefficients* c, WahState* s, double x, float x_stored,
                                   wah_span_precision span)
{
    const double d = wah_detector_prefilter(c, s, x, x_stored);
    const double target = wah_smoother_target(c, d, span, wah_int_field(&c->auto_mode) != 0);
    return wah_smoother_step(c, s, target);
}

#endif /* WAHKERN_CONTROL_PATH_H */
