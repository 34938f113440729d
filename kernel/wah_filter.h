/* Wah filter: control value -> interpolated shape values and tuning value ->
 * normalized coefficients -> resonant low/band/high-pass mix with rounding-residue
 * feedback -> output with gain or bypass.
 *
 * The coefficient step runs once per frame (once for both channels in stereo); the
 * filter and output steps run once per channel. */
#ifndef WAHKERN_WAH_FILTER_H
#define WAHKERN_WAH_FILTER_H

#include <wahkern/wah_blocks.h>

#include "wah_arith.h"

/* Normalized coefficients of one frame, already divided by twice a0. */
typedef struct wah_frame_coefficients {
    double b0, b1, b2, a1, a2;
} wah_frame_coefficients;

/* Shape values at control value f, interpolated with g = 1 - f (f is not limited to
 * [0, 1]: outside it they extrapolate). */
WAH_INLINE float wah_interpolate(float at_min, float at_max, double f, double g)
{
    return (float)((double)at_min * g + (double)at_max * f);
}

/* Tuning value by Horner's rule, unrounded: the bilinear frequency parameter L, with
 * L = 2 tan(pi f0 / fs) placing the resonance at f0. */
WAH_INLINE double wah_tuning_value(const WahCoefficients* c, double f)
{
    const double poly =
        (double)c->tune_c1 +
        f * ((double)c->tune_c2 + f * ((double)c->tune_c3 + f * ((double)c->tune_c4 + f * (double)c->tune_c5)));
    return (double)c->tune_offset + ((double)c->tune_scale * poly) * f;
}

/* Coefficient step: stores the shape values in force (for the host's display) and
 * returns the frame's normalized coefficients. The frame's only division is here. */
WAH_INLINE wah_frame_coefficients wah_coefficient_step(const WahCoefficients* c, WahState* s, double f)
{
    const double g = 1.0 - f;
    const float lowpass = wah_interpolate(c->lowpass_mix_min, c->lowpass_mix_max, f, g);
    const float bandpass = wah_interpolate(c->bandpass_mix_min, c->bandpass_mix_max, f, g);
    const float highpass = wah_interpolate(c->highpass_mix_min, c->highpass_mix_max, f, g);
    const float resonance = wah_interpolate(c->resonance_min, c->resonance_max, f, g);
    s->cur_lowpass_mix = lowpass;
    s->cur_bandpass_mix = bandpass;
    s->cur_highpass_mix = highpass;
    s->cur_resonance = resonance;

    const double h = lowpass, i = bandpass, j = highpass, k = resonance;
    const double l = wah_tuning_value(c, f);
    const double p = l * l;
    const double two_l = 2.0 * l;
    const double two_p = 2.0 * p;

    /* Raw coefficients of the bilinear low/band/high-pass mix. */
    const double highpass_term = (4.0 * j) * k;
    const double bandpass_term = (i * (1.0 / 16)) * two_l;
    const double lowpass_hk = h * k;
    const double lowpass_term = p * lowpass_hk;
    const double b0 = (highpass_term + bandpass_term) + lowpass_term;
    const double b1 = lowpass_hk * two_p - (8.0 * j) * k;
    const double b2 = (highpass_term - bandpass_term) + lowpass_term;
    const double quarter_k = k * 0.25;
    const double damping = two_l * (1.0 / 256);
    const double p_k_16 = (p * k) * (1.0 / 16);
    const double a0 = (quarter_k + damping) + p_k_16;
    const double a1 = (k * (1.0 / 16)) * two_p - k * 0.5;
    const double a2 = (quarter_k - damping) + p_k_16;

    /* Normalize at half scale: the filter doubles its sum. */
    const double norm = (1.0 / 256) / a0;
    wah_frame_coefficients out;
    out.b0 = (b0 * 128.0) * norm;
    out.b1 = (b1 * 128.0) * norm;
    out.b2 = (b2 * 128.0) * norm;
    out.a1 = (a1 * 128.0) * norm;
    out.a2 = (a2 * 128.0) * norm;
    return out;
}

/* One channel's filter memories inside a state block. */
typedef struct wah_filter_words {
    float* x1;
    float* x2;
    float* y2;
    float* y1;
    float* residue;
} wah_filter_words;

/* Filter step for one channel: x is the input widened to double, x_stored what the
 * input memory receives. The previous frame's rounding error is added before the
 * output is rounded (first-order error feedback), so the single-precision output and
 * memories carry the double-precision result without a rounding bias. */
WAH_INLINE float wah_filter_step(const wah_frame_coefficients* k, wah_filter_words w, double x, float x_stored)
{
    const double x1 = *w.x1, x2 = *w.x2, y1 = *w.y1, y2 = *w.y2;
#if WAHKERN_DENORMAL_OFFSET
    const double s = ((((x * k->b0 + WAH_DENORMAL_OFFSET) + x1 * k->b1) + x2 * k->b2) - y1 * k->a1) - y2 * k->a2;
#else
    const double s = ((((x * k->b0) + x1 * k->b1) + x2 * k->b2) - y1 * k->a1) - y2 * k->a2;
#endif
    const double o = ((double)*w.residue + s) + s;
    const float y = (float)o;
    const float residue = (float)(o - (double)y);
    *w.x2 = *w.x1;
    *w.x1 = x_stored;
    *w.y2 = *w.y1;
    *w.y1 = y;
    *w.residue = residue;
    return y;
}

/* Output step: the dry input bit for bit in bypass, else the filtered sample times the
 * output gain in single precision. The filter has run either way, so leaving bypass
 * finds it settled. */
WAH_INLINE float wah_output_sample(const WahCoefficients* c, float x, float y)
{
    return c->bypass ? x : c->output_gain * y;
}

#endif /* WAHKERN_WAH_FILTER_H */
