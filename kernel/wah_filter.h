/* Wah filter: control value -> interpolated shape values and tuning value -> normalized
 * coefficients -> resonant low/band/high-pass mix with rounding-residue feedback ->
 * output with gain or bypass.
 *
 * The coefficient step runs once per frame (once for both channels in stereo); the
 * filter and output steps run once per channel. Each formula is one WAH_... macro over
 * its operands, written in the order and grouping the arithmetic must keep, and
 * instantiated for the scalar path (doubles) and the paired path (wah_pair, see
 * wah_arith.h): regrouping a formula is a change of one line.
 *
 * Target-free: whether the filter sum carries the denormal offset (every target but
 * generic_multi_core) is an argument, so host code may use the tuning and coefficient
 * functions too (they are plain C, callable from C++). */
#ifndef WAHKERN_WAH_FILTER_H
#define WAHKERN_WAH_FILTER_H

#include <stdbool.h>

#include <wahkern/wah_blocks.h>

#include "recursion_memory.h"
#include "wah_arith.h"

/* ---- Shape values ---------------------------------------------------------------- */

/* The value at control value f of a setting given at 0 and at 1, with g = 1 - f. f is
 * not limited to [0, 1]: outside it the values extrapolate. Rounded to single precision
 * and used rounded. (Here and below a float field meets a double operand, so C widens
 * it; the paired path hands in the fields widened already, wah_wide_fields.) */
#define WAH_INTERPOLATE(at_min, at_max, f, g) ((at_min) * (g) + (at_max) * (f))

/* Low-pass, band-pass and high-pass shares and the resonance, rounded (H, I, J, K). */
typedef struct wah_shape_values {
    float lowpass, bandpass, highpass, resonance;
} wah_shape_values;

#if WAH_HAS_PAIRED_LANES
typedef struct wah_shape_values_pair {
    __m128 lowpass, bandpass, highpass, resonance; /* low two lanes */
} wah_shape_values_pair;

/* The coefficient-block fields the paired formulas and the batched detector read, widened
 * once per call into both lanes (named as in the block). Only fields every frame widens
 * are here, so widening them once raises the flags the frames would. */
typedef struct wah_wide_fields {
    wah_pair lowpass_mix_min, lowpass_mix_max, bandpass_mix_min, bandpass_mix_max;
    wah_pair highpass_mix_min, highpass_mix_max, resonance_min, resonance_max;
    wah_pair tune_c1, tune_c2, tune_c3, tune_c4, tune_c5, tune_offset, tune_scale;
    wah_pair det_b0, det_b1, det_b2;
    double det_a1, det_a2;
} wah_wide_fields;

WAH_INLINE void wah_widen_fields(wah_wide_fields* w, const WahCoefficients* c)
{
    w->lowpass_mix_min = wah_pair_of(c->lowpass_mix_min);
    w->lowpass_mix_max = wah_pair_of(c->lowpass_mix_max);
    w->bandpass_mix_min = wah_pair_of(c->bandpass_mix_min);
    w->bandpass_mix_max = wah_pair_of(c->bandpass_mix_max);
    w->highpass_mix_min = wah_pair_of(c->highpass_mix_min);
    w->highpass_mix_max = wah_pair_of(c->highpass_mix_max);
    w->resonance_min = wah_pair_of(c->resonance_min);
    w->resonance_max = wah_pair_of(c->resonance_max);
    w->tune_c1 = wah_pair_of(c->tune_c1);
    w->tune_c2 = wah_pair_of(c->tune_c2);
    w->tune_c3 = wah_pair_of(c->tune_c3);
    w->tune_c4 = wah_pair_of(c->tune_c4);
    w->tune_c5 = wah_pair_of(c->tune_c5);
    w->tune_offset = wah_pair_of(c->tune_offset);
    w->tune_scale = wah_pair_of(c->tune_scale);
    w->det_b0 = wah_pair_of(c->det_b0);
    w->det_b1 = wah_pair_of(c->det_b1);
    w->det_b2 = wah_pair_of(c->det_b2);
    w->det_a1 = c->det_a1;
    w->det_a2 = c->det_a2;
}

#endif

WAH_INLINE wah_shape_values wah_shape_values_at(const WahCoefficients* c, double f)
{
    const double g = 1.0 - f;
    wah_shape_values v;
    v.lowpass = (float)WAH_INTERPOLATE(c->lowpass_mix_min, c->lowpass_mix_max, f, g);
    v.bandpass = (float)WAH_INTERPOLATE(c->bandpass_mix_min, c->bandpass_mix_max, f, g);
    v.highpass = (float)WAH_INTERPOLATE(c->highpass_mix_min, c->highpass_mix_max, f, g);
    v.resonance = (float)WAH_INTERPOLATE(c->resonance_min, c->resonance_max, f, g);
    return v;
}

#if WAH_HAS_PAIRED_LANES
WAH_INLINE wah_shape_values_pair wah_shape_values_at_pair(const wah_wide_fields* c, wah_pair f)
{
    const wah_pair g = 1.0 - f;
    wah_shape_values_pair v;
    v.lowpass = wah_pair_round(WAH_INTERPOLATE(c->lowpass_mix_min, c->lowpass_mix_max, f, g));
    v.bandpass = wah_pair_round(WAH_INTERPOLATE(c->bandpass_mix_min, c->bandpass_mix_max, f, g));
    v.highpass = wah_pair_round(WAH_INTERPOLATE(c->highpass_mix_min, c->highpass_mix_max, f, g));
    v.resonance = wah_pair_round(WAH_INTERPOLATE(c->resonance_min, c->resonance_max, f, g));
    return v;
}

#endif

/* ---- Tuning value ---------------------------------------------------------------- */

/* The bilinear frequency parameter L at control value f, by Horner's rule and unrounded:
 * L = 2 tan(pi f0 / fs) places the resonance at f0. The curve's only constant term is
 * tune_offset. */
/* clang-format off */
#define WAH_TUNING_POLYNOMIAL(c, f) \
    ((c)->tune_c1 + (f) * ((c)->tune_c2 + (f) * ((c)->tune_c3 + (f) * ((c)->tune_c4 + (f) * (c)->tune_c5))))
#define WAH_TUNING_VALUE(c, poly, f) \
    ((c)->tune_offset + WAH_BY_RELEASE(((c)->tune_scale * (poly)) * (f), ((poly) * (f)) * (c)->tune_scale))
/* clang-format on */

WAH_INLINE double wah_tuning_value(const WahCoefficients* c, double f)
{
    const double poly = WAH_TUNING_POLYNOMIAL(c, f);
    return WAH_TUNING_VALUE(c, poly, f);
}

#if WAH_HAS_PAIRED_LANES
WAH_INLINE wah_pair wah_tuning_value_pair(const wah_wide_fields* c, wah_pair f)
{
    const wah_pair poly = WAH_TUNING_POLYNOMIAL(c, f);
    return WAH_TUNING_VALUE(c, poly, f);
}

#endif

/* ---- Coefficients ---------------------------------------------------------------- */

/* Raw coefficients of the bilinear low/band/high-pass mix, from the shape values h, i, j,
 * k (widened) and the tuning value l, with p = l * l, two_l = 2l and two_p = 2p. The
 * terms are named values (rounded to double also where doubles live on the x87), each
 * formed once and shared where b0 and b2, a0 and a2 share them. */
/* clang-format off */
#define WAH_HIGHPASS_TERM(j, k) ((4.0 * (j)) * (k))
#define WAH_BANDPASS_TERM(i, two_l) (((i) * (1.0 / 16)) * (two_l))
#define WAH_LOWPASS_TERM(h, k, p) WAH_BY_RELEASE((p) * ((h) * (k)), ((h) * (p)) * (k))
#define WAH_B0(highpass, bandpass, lowpass) (((highpass) + (bandpass)) + (lowpass))
#define WAH_B1(h, j, k, two_p) WAH_BY_RELEASE(((h) * (k)) * (two_p) - (8.0 * (j)) * (k), (((h) * (two_p)) - (j) * 8.0) * (k))
#define WAH_B2(highpass, bandpass, lowpass) (((highpass) - (bandpass)) + (lowpass))
#define WAH_QUARTER_K(k) ((k) * 0.25)
#define WAH_DAMPING(two_l) ((two_l) * (1.0 / 256))
#define WAH_RESONANT_TERM(p, k) (((p) * (k)) * (1.0 / 16))
#define WAH_A0(quarter_k, damping, resonant) (((quarter_k) + (damping)) + (resonant))
#define WAH_A1(k, two_p) WAH_BY_RELEASE(((k) * (1.0 / 16)) * (two_p) - (k) * 0.5, (((two_p) - 8.0) * (1.0 / 16)) * (k))
#define WAH_A2(quarter_k, damping, resonant) (((quarter_k) - (damping)) + (resonant))

/* The raw coefficients for lanes of type T from widened shape values h, i, j, k and the
 * tuning value l, into r: the one body both paths share. */
#define WAH_RAW_COEFFICIENTS(T, r, h, i, j, k, l)                 \
    do {                                                          \
        const T p = (l) * (l);                                    \
        const T two_l = 2.0 * (l);                                \
        const T two_p = 2.0 * p;                                  \
        const T highpass = WAH_HIGHPASS_TERM(j, k);               \
        const T bandpass = WAH_BANDPASS_TERM(i, two_l);           \
        const T lowpass = WAH_LOWPASS_TERM(h, k, p);              \
        const T quarter_k = WAH_QUARTER_K(k);                     \
        const T damping = WAH_DAMPING(two_l);                     \
        const T resonant = WAH_RESONANT_TERM(p, k);               \
        (r).b0 = WAH_B0(highpass, bandpass, lowpass);             \
        (r).b1 = WAH_B1(h, j, k, two_p);                          \
        (r).b2 = WAH_B2(highpass, bandpass, lowpass);             \
        (r).a0 = WAH_A0(quarter_k, damping, resonant);            \
        (r).a1 = WAH_A1(k, two_p);                                \
        (r).a2 = WAH_A2(quarter_k, damping, resonant);            \
    } while (0)

/* Normalization at half scale, the frame's only division: each coefficient divided by
 * twice a0 (the filter doubles its sum). */
#define WAH_NORMALIZER(a0) ((1.0 / 256) / (a0))
#define WAH_NORMALIZED(coefficient, normalizer) (((coefficient) * 128.0) * (normalizer))

/* The normalized coefficients for lanes of type T from raw ones r, into fc: the one
 * body both paths share. */
#define WAH_NORMALIZE(T, fc, r)                    \
    do {                                           \
        const T n = WAH_NORMALIZER((r).a0);        \
        (fc).b0 = WAH_NORMALIZED((r).b0, n);       \
        (fc).b1 = WAH_NORMALIZED((r).b1, n);       \
        (fc).b2 = WAH_NORMALIZED((r).b2, n);       \
        (fc).a1 = WAH_NORMALIZED((r).a1, n);       \
        (fc).a2 = WAH_NORMALIZED((r).a2, n);       \
    } while (0)
/* clang-format on */

typedef struct wah_raw_coefficients {
    double b0, b1, b2, a0, a1, a2;
} wah_raw_coefficients;

#if WAH_HAS_PAIRED_LANES
typedef struct wah_raw_coefficients_pair {
    wah_pair b0, b1, b2, a0, a1, a2;
} wah_raw_coefficients_pair;

#endif

/* Normalized coefficients of one frame (or of two, lane by lane). */
typedef struct wah_frame_coefficients {
    double b0, b1, b2, a1, a2;
} wah_frame_coefficients;

#if WAH_HAS_PAIRED_LANES
typedef struct wah_frame_coefficients_pair {
    wah_pair b0, b1, b2, a1, a2;
} wah_frame_coefficients_pair;

#endif

WAH_INLINE wah_raw_coefficients wah_raw_coefficients_of(wah_shape_values v, double l)
{
    const double h = v.lowpass, i = v.bandpass, j = v.highpass, k = v.resonance;
    wah_raw_coefficients r;
    WAH_RAW_COEFFICIENTS(double, r, h, i, j, k, l);
    return r;
}

#if WAH_HAS_PAIRED_LANES
WAH_INLINE wah_raw_coefficients_pair wah_raw_coefficients_of_pair(const wah_shape_values_pair* v, wah_pair l)
{
    const wah_pair h = wah_pair_widen(v->lowpass), i = wah_pair_widen(v->bandpass);
    const wah_pair j = wah_pair_widen(v->highpass), k = wah_pair_widen(v->resonance);
    wah_raw_coefficients_pair r;
    WAH_RAW_COEFFICIENTS(wah_pair, r, h, i, j, k, l);
    return r;
}

#endif

WAH_INLINE wah_frame_coefficients wah_normalize(const wah_raw_coefficients* r)
{
    wah_frame_coefficients fc;
    WAH_NORMALIZE(double, fc, *r);
    return fc;
}

#if WAH_HAS_PAIRED_LANES
WAH_INLINE wah_frame_coefficients_pair wah_normalize_pair(const wah_raw_coefficients_pair* r)
{
    wah_frame_coefficients_pair fc;
    WAH_NORMALIZE(wah_pair, fc, *r);
    return fc;
}

#endif

/* The whole coefficient step of one frame: stores the shape values in force (for the
 * host's display) and returns the normalized coefficients. */
WAH_INLINE wah_frame_coefficients wah_coefficient_step(const WahCoefficients* c, WahState* s, double f)
{
    const wah_shape_values v = wah_shape_values_at(c, f);
    s->cur_lowpass_mix = v.lowpass;
    s->cur_bandpass_mix = v.bandpass;
    s->cur_highpass_mix = v.highpass;
    s->cur_resonance = v.resonance;
    const wah_raw_coefficients r = wah_raw_coefficients_of(v, wah_tuning_value(c, f));
    return wah_normalize(&r);
}

/* ---- Filter ---------------------------------------------------------------------- */

/* The filter sum s in two parts: the feed-forward part, which needs only inputs and
 * coefficients, then the two feedback products subtracted in that order. The targets
 * without the offset leave it out of the first addition. */
#define WAH_FILTER_FEEDFORWARD(with_offset, x, x1, x2, b0, b1, b2)                    \
  ((with_offset) ? ((((x) * (b0) + WAH_DENORMAL_OFFSET) + (x1) * (b1)) + (x2) * (b2)) \
                 : ((((x) * (b0)) + (x1) * (b1)) + (x2) * (b2)))
#define WAH_FILTER_SUM(feedforward, y1, y2, a1, a2) (((feedforward) - (y1) * (a1)) - (y2) * (a2))

/* The previous frame's rounding error added before the output is rounded (first-order
 * error feedback), so the single-precision output and memories carry the double-precision
 * result without a rounding bias; the new residue is what this rounding loses. */
#define WAH_WITH_RESIDUE(residue, s) (((residue) + (s)) + (s))

/* One channel's filter memories inside a state block. */
typedef struct wah_filter_words {
    float* x1;
    float* x2;
    float* y2;
    float* y1;
    float* residue;
} wah_filter_words;

/* The mono channel's words (the left channel's in a stereo block), and the right
 * channel's: the one place that names them. */
WAH_INLINE wah_filter_words wah_filter_words_of(WahState* s)
{
    const wah_filter_words w = {
        .x1 = &s->wah_x1, .x2 = &s->wah_x2, .y2 = &s->wah_y2, .y1 = &s->wah_y1, .residue = &s->wah_residue};
    return w;
}

WAH_INLINE wah_filter_words wah_right_filter_words_of(WahStereoState* s)
{
    const wah_filter_words w = {
        .x1 = &s->wahR_x1, .x2 = &s->wahR_x2, .y2 = &s->wahR_y2, .y1 = &s->wahR_y1, .residue = &s->wahR_residue};
    return w;
}

/* Filter step for one channel, frame by frame on the state block: x is the input widened
 * to double, x_stored the word the input memory receives (copied bit for bit). */
WAH_INLINE float wah_filter_step(bool with_offset, const wah_frame_coefficients* fc, wah_filter_words w, double x,
                                 const float* x_stored)
{
    /* One expression: where doubles live on the x87 unit a named double would round the
     * feed-forward part to double. */
    const double s =
        WAH_FILTER_SUM(WAH_FILTER_FEEDFORWARD(with_offset, x, (double)*w.x1, (double)*w.x2, fc->b0, fc->b1, fc->b2),
                       (double)*w.y1, (double)*w.y2, fc->a1, fc->a2);
    const double o = WAH_WITH_RESIDUE((double)*w.residue, s);
    const float y = (float)o;
    const float residue = (float)(o - (double)y);
    wah_copy_word(w.x2, w.x1);
    wah_copy_word(w.x1, x_stored);
    wah_copy_word(w.y2, w.y1);
    *w.y1 = y;
    *w.residue = residue;
    return y;
}

/* The output memories and residue of one channel (or, in a pair, of both channels) as
 * the batched loop carries them: each stored value widened once, when it is stored, for
 * the two frames that read it. The input memories are the batch's inputs themselves. */
typedef struct wah_filter_recursion {
    float residue;
    wah_recursion_memory out;
} wah_filter_recursion;

#if WAH_HAS_PAIRED_LANES
typedef struct wah_filter_recursion_pair {
    __m128 y1, y2, residue; /* low two lanes */
    wah_pair y1_wide, y2_wide;
} wah_filter_recursion_pair;

#endif

/* The chained part of the filter step, given the feed-forward sum: returns the output. */
WAH_INLINE float wah_filter_recursion_step(wah_filter_recursion* m, double feedforward, double a1, double a2)
{
    const double s = WAH_FILTER_SUM(feedforward, m->out.y1_wide, m->out.y2_wide, a1, a2);
    const double o = WAH_WITH_RESIDUE((double)m->residue, s);
    const float y = (float)o;
    m->residue = (float)(o - (double)y);
    wah_recursion_shift(&m->out, y);
    return y;
}

#if WAH_HAS_PAIRED_LANES
WAH_INLINE __m128 wah_filter_recursion_step_pair(wah_filter_recursion_pair* m, wah_pair feedforward, double a1,
                                                 double a2)
{
    const wah_pair s = WAH_FILTER_SUM(feedforward, m->y1_wide, m->y2_wide, a1, a2);
    const wah_pair o = WAH_WITH_RESIDUE(wah_pair_widen(m->residue), s);
    const __m128 y = wah_pair_round(o);
    const wah_pair y_wide = wah_pair_widen(y);
    m->residue = wah_pair_round(o - y_wide);
    m->y2 = m->y1;
    m->y2_wide = m->y1_wide;
    m->y1 = y;
    m->y1_wide = y_wide;
    return y;
}

#endif

/* ---- Output ---------------------------------------------------------------------- */

/* Output step into *out: the dry input x (the sample as read) bit for bit in bypass,
 * else the filtered sample times the output gain in single precision. The filter has
 * run either way, so leaving bypass finds it settled. */
WAH_INLINE void wah_write_output_of(bool bypass, float output_gain, const float* x, float y, float* out)
{
    if (bypass) {
        wah_copy_word(out, x);
    } else {
        *out = wah_single_mul(output_gain, y);
    }
}

WAH_INLINE void wah_write_output(const WahCoefficients* c, const float* x, float y, float* out)
{
    wah_write_output_of(wah_int_field(&c->bypass) != 0, c->output_gain, x, y, out);
}

#endif /* WAHKERN_WAH_FILTER_H */
