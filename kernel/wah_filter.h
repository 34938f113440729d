/* Wah filter: control value -> interpolated shape values and tuning value ->
 * normalized coefficients -> resonant low/band/high-pass mix with rounding-residue
 * feedback -> output with gain or bypass.
 *
 * The coefficient step runs once per frame (once for both channels in stereo); the
 * filter and output steps run once per channel. */
#ifndef WAHKERN_WAH_FILTER_H
#define WAHKERN_WAH_FILTER_H

#include <emmintrin.h>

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
    return (double)c->tune_offset +
           WAH_BY_RELEASE(((double)c->tune_scale * poly) * f, (poly * f) * (double)c->tune_scale);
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
    const double lowpass_term = WAH_BY_RELEASE(p * (h * k), (h * p) * k);
    const double b0 = (highpass_term + bandpass_term) + lowpass_term;
    const double b1 = WAH_BY_RELEASE((h * k) * two_p - (8.0 * j) * k, ((h * two_p) - j * 8.0) * k);
    const double b2 = (highpass_term - bandpass_term) + lowpass_term;
    const double quarter_k = k * 0.25;
    const double damping = two_l * (1.0 / 256);
    const double p_k_16 = (p * k) * (1.0 / 16);
    const double a0 = (quarter_k + damping) + p_k_16;
    const double a1 = WAH_BY_RELEASE((k * (1.0 / 16)) * two_p - k * 0.5, ((two_p - 8.0) * (1.0 / 16)) * k);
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

/* Two lanes at once. The batched frame loop runs the coefficient step for two frames
 * side by side, and the stereo filter runs both channels, in the two double lanes of an
 * SSE2 register. A packed IEEE operation rounds each lane exactly as the scalar one, so
 * each lane gives the bits, and raises the flags, of the scalar step; the functions below
 * mirror the scalar ones operation for operation. Both lanes always hold a real frame
 * or channel: nothing is ever computed on a padding lane. */
typedef __m128d wah_pair;

WAH_INLINE wah_pair wah_pair_of(double value)
{
    return _mm_set1_pd(value);
}

/* Rounds both lanes to single precision (into the low two float lanes; the upper two
 * are zero and never computed on), and widens them back. */
WAH_INLINE __m128 wah_pair_round(wah_pair value)
{
    return _mm_cvtpd_ps(value);
}

WAH_INLINE wah_pair wah_pair_widen(__m128 singles)
{
    return _mm_cvtps_pd(singles);
}

/* The coefficient step of two frames, lane by lane, in the four parts the batched loop
 * spreads over its frames: shape values, tuning value, raw coefficients, normalization
 * (the division). Each part only reads what the earlier ones wrote. */
typedef struct wah_coefficient_pair {
    wah_pair f;                                    /* control values */
    __m128 lowpass, bandpass, highpass, resonance; /* shape values, rounded (low two lanes) */
    wah_pair l;                                    /* tuning value */
    wah_pair b0, b1, b2, a0, a1, a2;               /* raw, then b and a normalized */
} wah_coefficient_pair;

WAH_INLINE __m128 wah_interpolate_pair(float at_min, float at_max, wah_pair f, wah_pair g)
{
    return wah_pair_round(wah_pair_of((double)at_min) * g + wah_pair_of((double)at_max) * f);
}

/* Part 1: the shape values at the two control values. */
WAH_INLINE void wah_shape_values_pair(const WahCoefficients* c, wah_coefficient_pair* w)
{
    const wah_pair f = w->f;
    const wah_pair g = wah_pair_of(1.0) - f;
    w->lowpass = wah_interpolate_pair(c->lowpass_mix_min, c->lowpass_mix_max, f, g);
    w->bandpass = wah_interpolate_pair(c->bandpass_mix_min, c->bandpass_mix_max, f, g);
    w->highpass = wah_interpolate_pair(c->highpass_mix_min, c->highpass_mix_max, f, g);
    w->resonance = wah_interpolate_pair(c->resonance_min, c->resonance_max, f, g);
}

/* Part 2: the tuning value. */
WAH_INLINE void wah_tuning_value_pair(const WahCoefficients* c, wah_coefficient_pair* w)
{
    const wah_pair f = w->f;
    const wah_pair poly =
        wah_pair_of((double)c->tune_c1) +
        f * (wah_pair_of((double)c->tune_c2) +
             f * (wah_pair_of((double)c->tune_c3) +
                  f * (wah_pair_of((double)c->tune_c4) + f * wah_pair_of((double)c->tune_c5))));
    w->l = wah_pair_of((double)c->tune_offset) + (wah_pair_of((double)c->tune_scale) * poly) * f;
}

/* Part 3: the raw coefficients of the bilinear low/band/high-pass mix. */
WAH_INLINE void wah_raw_coefficients_pair(wah_coefficient_pair* w)
{
    const wah_pair h = wah_pair_widen(w->lowpass), i = wah_pair_widen(w->bandpass);
    const wah_pair j = wah_pair_widen(w->highpass), k = wah_pair_widen(w->resonance);
    const wah_pair l = w->l;
    const wah_pair p = l * l;
    const wah_pair two_l = wah_pair_of(2.0) * l;
    const wah_pair two_p = wah_pair_of(2.0) * p;

    const wah_pair highpass_term = (wah_pair_of(4.0) * j) * k;
    const wah_pair bandpass_term = (i * wah_pair_of(1.0 / 16)) * two_l;
    const wah_pair lowpass_hk = h * k;
    const wah_pair lowpass_term = p * lowpass_hk;
    w->b0 = (highpass_term + bandpass_term) + lowpass_term;
    w->b1 = lowpass_hk * two_p - (wah_pair_of(8.0) * j) * k;
    w->b2 = (highpass_term - bandpass_term) + lowpass_term;
    const wah_pair quarter_k = k * wah_pair_of(0.25);
    const wah_pair damping = two_l * wah_pair_of(1.0 / 256);
    const wah_pair p_k_16 = (p * k) * wah_pair_of(1.0 / 16);
    w->a0 = (quarter_k + damping) + p_k_16;
    w->a1 = (k * wah_pair_of(1.0 / 16)) * two_p - k * wah_pair_of(0.5);
    w->a2 = (quarter_k - damping) + p_k_16;
}

/* Part 4: normalize at half scale, the division. */
WAH_INLINE void wah_normalize_pair(wah_coefficient_pair* w)
{
    const wah_pair norm = wah_pair_of(1.0 / 256) / w->a0;
    w->b0 = (w->b0 * wah_pair_of(128.0)) * norm;
    w->b1 = (w->b1 * wah_pair_of(128.0)) * norm;
    w->b2 = (w->b2 * wah_pair_of(128.0)) * norm;
    w->a1 = (w->a1 * wah_pair_of(128.0)) * norm;
    w->a2 = (w->a2 * wah_pair_of(128.0)) * norm;
}

/* One channel's filter memories inside a state block. */
typedef struct wah_filter_words {
    float* x1;
    float* x2;
    float* y2;
    float* y1;
    float* residue;
} wah_filter_words;

/* Filter step for one channel: x is the input widened to double, x_stored the word the
 * input memory receives (copied bit for bit). The previous frame's rounding error is
 * added before the output is rounded (first-order error feedback), so the
 * single-precision output and memories carry the double-precision result without a
 * rounding bias. */
WAH_INLINE float wah_filter_step(const wah_frame_coefficients* k, wah_filter_words w, double x,
                                 const float* x_stored)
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
    wah_copy_word(w.x2, w.x1);
    wah_copy_word(w.x1, x_stored);
    wah_copy_word(w.y2, w.y1);
    *w.y1 = y;
    *w.residue = residue;
    return y;
}

/* Both channels' filter memories, left in lane 0 and right in lane 1 of each register
 * (single precision, as stored; lanes 2 and 3 unused). */
typedef struct wah_filter_pair_words {
    __m128 x1, x2, y2, y1, residue;
} wah_filter_pair_words;

/* wah_filter_step for both channels at once, with the same coefficients: x holds both
 * inputs widened, x_stored what the input memories receive. Returns both outputs (low
 * two float lanes). */
WAH_INLINE __m128 wah_filter_step_pair(const wah_frame_coefficients* k, wah_filter_pair_words* w, wah_pair x,
                                       __m128 x_stored)
{
    const wah_pair x1 = wah_pair_widen(w->x1), x2 = wah_pair_widen(w->x2);
    const wah_pair y1 = wah_pair_widen(w->y1), y2 = wah_pair_widen(w->y2);
#if WAHKERN_DENORMAL_OFFSET
    const wah_pair s = ((((x * wah_pair_of(k->b0) + wah_pair_of(WAH_DENORMAL_OFFSET)) + x1 * wah_pair_of(k->b1)) +
                         x2 * wah_pair_of(k->b2)) -
                        y1 * wah_pair_of(k->a1)) -
                       y2 * wah_pair_of(k->a2);
#else
    const wah_pair s = ((((x * wah_pair_of(k->b0)) + x1 * wah_pair_of(k->b1)) + x2 * wah_pair_of(k->b2)) -
                        y1 * wah_pair_of(k->a1)) -
                       y2 * wah_pair_of(k->a2);
#endif
    const wah_pair o = (wah_pair_widen(w->residue) + s) + s;
    const __m128 y = wah_pair_round(o);
    const __m128 residue = wah_pair_round(o - wah_pair_widen(y));
    w->x2 = w->x1;
    w->x1 = x_stored;
    w->y2 = w->y1;
    w->y1 = y;
    w->residue = residue;
    return y;
}

/* Output step into *out: the dry input x (the sample as read) bit for bit in bypass,
 * else the filtered sample times the output gain in single precision. The filter has
 * run either way, so leaving bypass finds it settled. */
WAH_INLINE void wah_write_output(const WahCoefficients* c, const float* x, float y, float* out)
{
    if (wah_int_field(&c->bypass)) {
        wah_copy_word(out, x);
    } else {
        *out = wah_single_mul(c->output_gain, y);
    }
}

#endif /* WAHKERN_WAH_FILTER_H */
