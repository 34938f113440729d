/* Coefficient and state blocks shared by the host and the kernel.
 *
 * Both are flat arrays of 32-bit words in a fixed order. The host computes the
 * coefficient block from its user settings and the kernel only reads it; a change
 * between calls takes effect from the next call's first frame (wahkern.h says exactly
 * when fields are read). The host allocates one state block per effect instance (all
 * zeros is a valid start) and the kernel carries every filter memory in it from frame
 * to frame and call to call. Words marked "host's" are never touched by the kernel.
 *
 * "int" fields are flags (zero / nonzero) or shift counts of which only the low five
 * bits count. Every memory is stored in single precision; arithmetic within a frame is
 * carried in double precision. */
#ifndef WAHKERN_WAH_BLOCKS_H
#define WAHKERN_WAH_BLOCKS_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
#  define WAHKERN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define WAHKERN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
/* C89/C99: an array of negative size when the condition fails. Every use declares the
 * same array, which C allows as often as it is repeated. */
#  define WAHKERN_STATIC_ASSERT(cond, msg) extern char wahkern_static_assertion[(cond) ? 1 : -1]
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Mono coefficient block, 31 words, read by GuitarWahWahMproc. */
/* clang-format off */
typedef struct WahCoefficients {
    float   det_b2;           /*  0 detector prefilter: input two frames back (halved) */
    float   det_b0;           /*  1 detector prefilter: current input (halved) */
    float   det_b1;           /*  2 detector prefilter: input one frame back (halved) */
    float   det_a2;           /*  3 detector prefilter: output two frames back, subtracted (halved) */
    float   det_a1;           /*  4 detector prefilter: output one frame back, subtracted (halved) */
    int32_t det_shift;        /*  5 detector gain 2^(det_shift mod 32) before rectification */
    float   env_ceiling;      /*  6 upper clamp of the rectified envelope */
    float   env_floor;        /*  7 threshold subtracted from the envelope */
    float   sens_gain;        /*  8 sensitivity multiplier */
    int32_t sens_shift;       /*  9 sensitivity gain 2^(sens_shift mod 32) */
    int32_t auto_mode;        /* 10 nonzero: the envelope drives the wah; zero: manual_position */
    float   manual_position;  /* 11 manual-mode target, raised to at least 0.001 */
    float   attack_coef;      /* 12 smoother pole while the target rises above the control value */
    float   release_coef;     /* 13 smoother pole otherwise */
    float   tune_c5;          /* 14 tuning polynomial, fifth power */
    float   tune_c4;          /* 15 tuning polynomial, fourth power */
    float   tune_c3;          /* 16 tuning polynomial, third power */
    float   tune_c2;          /* 17 tuning polynomial, second power */
    float   tune_c1;          /* 18 tuning polynomial, first power */
    float   tune_scale;       /* 19 multiplier of the polynomial */
    float   tune_offset;      /* 20 tuning value at control value 0 */
    float   lowpass_mix_min;  /* 21 low-pass share at control value 0 (1/16 is unity) */
    float   lowpass_mix_max;  /* 22 low-pass share at control value 1 */
    float   bandpass_mix_min; /* 23 band-pass share at control value 0 */
    float   bandpass_mix_max; /* 24 band-pass share at control value 1 */
    float   highpass_mix_min; /* 25 high-pass share at control value 0 */
    float   highpass_mix_max; /* 26 high-pass share at control value 1 */
    float   resonance_min;    /* 27 quality factor / 16 at control value 0 */
    float   resonance_max;    /* 28 quality factor / 16 at control value 1 */
    float   output_gain;      /* 29 linear gain of the filtered output */
    int32_t bypass;           /* 30 nonzero: the output is the dry input */
} WahCoefficients;
/* clang-format on */

/* Stereo coefficient block, 32 words, read by GuitarWahWahSproc: the right channel's
 * share of the detector input, then the 31 mono fields in the mono order. */
/* clang-format off */
typedef struct WahStereoCoefficients {
    float           detector_mix; /* 0 right channel's share of the detector input */
    WahCoefficients shared;       /* 1..31 as the mono block */
} WahStereoCoefficients;
/* clang-format on */

/* Mono state block, 21 words, read and written by GuitarWahWahMproc. Input memories
 * run newest first, output memories oldest first. */
/* clang-format off */
typedef struct WahState {
    uint32_t reserved0;        /*  0 host's */
    uint32_t reserved1;        /*  1 host's */
    uint32_t reserved2;        /*  2 host's */
    float    det_x1;           /*  3 detector input one frame back */
    float    det_x2;           /*  4 detector input two frames back */
    float    det_y2;           /*  5 detector output two frames back */
    float    det_y1;           /*  6 detector output one frame back */
    uint32_t reserved3;        /*  7 host's */
    float    smooth1;          /*  8 smoother stage 1 */
    float    smooth2;          /*  9 smoother stage 2 */
    float    smooth3;          /* 10 smoother stage 3 */
    float    smooth4;          /* 11 smoother stage 4: the control value */
    float    cur_lowpass_mix;  /* 12 low-pass share in force (for display) */
    float    cur_bandpass_mix; /* 13 band-pass share in force */
    float    cur_highpass_mix; /* 14 high-pass share in force */
    float    cur_resonance;    /* 15 resonance in force */
    float    wah_x1;           /* 16 filter input one frame back */
    float    wah_x2;           /* 17 filter input two frames back */
    float    wah_y2;           /* 18 filter output two frames back */
    float    wah_y1;           /* 19 filter output one frame back */
    float    wah_residue;      /* 20 rounding residue of the last output */
} WahState;
/* clang-format on */

/* Stereo state block, 26 words: the mono layout (its filter words serve the left
 * channel; detector, smoother and cur_* words are shared), then the right channel's
 * filter in the same order. */
/* clang-format off */
typedef struct WahStereoState {
    WahState shared;       /*  0..20 as the mono block, filter words for the left channel */
    float    wahR_x1;      /* 21 right filter input one frame back */
    float    wahR_x2;      /* 22 right filter input two frames back */
    float    wahR_y2;      /* 23 right filter output two frames back */
    float    wahR_y1;      /* 24 right filter output one frame back */
    float    wahR_residue; /* 25 right rounding residue */
} WahStereoState;
/* clang-format on */

#ifdef __cplusplus
}
#endif

#define WAHKERN_ASSERT_WORD(type, field, word) \
  WAHKERN_STATIC_ASSERT(offsetof(type, field) == 4 * (word), #type "." #field " sits at word " #word)

WAHKERN_STATIC_ASSERT(sizeof(float) == 4, "blocks are made of 32-bit words");
WAHKERN_ASSERT_WORD(WahCoefficients, det_b2, 0);
WAHKERN_ASSERT_WORD(WahCoefficients, det_b0, 1);
WAHKERN_ASSERT_WORD(WahCoefficients, det_b1, 2);
WAHKERN_ASSERT_WORD(WahCoefficients, det_a2, 3);
WAHKERN_ASSERT_WORD(WahCoefficients, det_a1, 4);
WAHKERN_ASSERT_WORD(WahCoefficients, det_shift, 5);
WAHKERN_ASSERT_WORD(WahCoefficients, env_ceiling, 6);
WAHKERN_ASSERT_WORD(WahCoefficients, env_floor, 7);
WAHKERN_ASSERT_WORD(WahCoefficients, sens_gain, 8);
WAHKERN_ASSERT_WORD(WahCoefficients, sens_shift, 9);
WAHKERN_ASSERT_WORD(WahCoefficients, auto_mode, 10);
WAHKERN_ASSERT_WORD(WahCoefficients, manual_position, 11);
WAHKERN_ASSERT_WORD(WahCoefficients, attack_coef, 12);
WAHKERN_ASSERT_WORD(WahCoefficients, release_coef, 13);
WAHKERN_ASSERT_WORD(WahCoefficients, tune_c5, 14);
WAHKERN_ASSERT_WORD(WahCoefficients, tune_c4, 15);
WAHKERN_ASSERT_WORD(WahCoefficients, tune_c3, 16);
WAHKERN_ASSERT_WORD(WahCoefficients, tune_c2, 17);
WAHKERN_ASSERT_WORD(WahCoefficients, tune_c1, 18);
WAHKERN_ASSERT_WORD(WahCoefficients, tune_scale, 19);
WAHKERN_ASSERT_WORD(WahCoefficients, tune_offset, 20);
WAHKERN_ASSERT_WORD(WahCoefficients, lowpass_mix_min, 21);
WAHKERN_ASSERT_WORD(WahCoefficients, lowpass_mix_max, 22);
WAHKERN_ASSERT_WORD(WahCoefficients, bandpass_mix_min, 23);
WAHKERN_ASSERT_WORD(WahCoefficients, bandpass_mix_max, 24);
WAHKERN_ASSERT_WORD(WahCoefficients, highpass_mix_min, 25);
WAHKERN_ASSERT_WORD(WahCoefficients, highpass_mix_max, 26);
WAHKERN_ASSERT_WORD(WahCoefficients, resonance_min, 27);
WAHKERN_ASSERT_WORD(WahCoefficients, resonance_max, 28);
WAHKERN_ASSERT_WORD(WahCoefficients, output_gain, 29);
WAHKERN_ASSERT_WORD(WahCoefficients, bypass, 30);
WAHKERN_STATIC_ASSERT(sizeof(WahCoefficients) == 4 * 31, "mono coefficient block is 31 words");

WAHKERN_ASSERT_WORD(WahStereoCoefficients, detector_mix, 0);
WAHKERN_ASSERT_WORD(WahStereoCoefficients, shared, 1);
WAHKERN_STATIC_ASSERT(sizeof(WahStereoCoefficients) == 4 * 32, "stereo coefficient block is 32 words");

WAHKERN_ASSERT_WORD(WahState, reserved0, 0);
WAHKERN_ASSERT_WORD(WahState, reserved1, 1);
WAHKERN_ASSERT_WORD(WahState, reserved2, 2);
WAHKERN_ASSERT_WORD(WahState, det_x1, 3);
WAHKERN_ASSERT_WORD(WahState, det_x2, 4);
WAHKERN_ASSERT_WORD(WahState, det_y2, 5);
WAHKERN_ASSERT_WORD(WahState, det_y1, 6);
WAHKERN_ASSERT_WORD(WahState, reserved3, 7);
WAHKERN_ASSERT_WORD(WahState, smooth1, 8);
WAHKERN_ASSERT_WORD(WahState, smooth2, 9);
WAHKERN_ASSERT_WORD(WahState, smooth3, 10);
WAHKERN_ASSERT_WORD(WahState, smooth4, 11);
WAHKERN_ASSERT_WORD(WahState, cur_lowpass_mix, 12);
WAHKERN_ASSERT_WORD(WahState, cur_bandpass_mix, 13);
WAHKERN_ASSERT_WORD(WahState, cur_highpass_mix, 14);
WAHKERN_ASSERT_WORD(WahState, cur_resonance, 15);
WAHKERN_ASSERT_WORD(WahState, wah_x1, 16);
WAHKERN_ASSERT_WORD(WahState, wah_x2, 17);
WAHKERN_ASSERT_WORD(WahState, wah_y2, 18);
WAHKERN_ASSERT_WORD(WahState, wah_y1, 19);
WAHKERN_ASSERT_WORD(WahState, wah_residue, 20);
WAHKERN_STATIC_ASSERT(sizeof(WahState) == 4 * 21, "mono state block is 21 words");

WAHKERN_ASSERT_WORD(WahStereoState, shared, 0);
WAHKERN_ASSERT_WORD(WahStereoState, wahR_x1, 21);
WAHKERN_ASSERT_WORD(WahStereoState, wahR_x2, 22);
WAHKERN_ASSERT_WORD(WahStereoState, wahR_y2, 23);
WAHKERN_ASSERT_WORD(WahStereoState, wahR_y1, 24);
WAHKERN_ASSERT_WORD(WahStereoState, wahR_residue, 25);
WAHKERN_STATIC_ASSERT(sizeof(WahStereoState) == 4 * 26, "stereo state block is 26 words");

#endif /* WAHKERN_WAH_BLOCKS_H */
