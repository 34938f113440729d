/* The floor: only the work that chains one frame to the next, which no exact
 * implementation of the kernel can overlap or avoid. Per frame, the detector recursion,
 * the smoother's pole choice and four-stage cascade, and the wah filter recursion with
 * its rounding residue, each rounded to single precision where the kernel stores it.
 * Everything that only flows forward (envelope, shape and tuning values, coefficients,
 * the division) is precomputed into arrays, so what is timed is the recurrences alone. */
#ifndef WAHKERN_BENCH_FLOOR_CHAIN_H
#define WAHKERN_BENCH_FLOOR_CHAIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct wah_floor_params {
    double det_b0, det_b1, det_b2, det_a1, det_a2; /* detector section */
    double attack, release;                        /* smoother poles */
    float output_gain;
} wah_floor_params;

typedef struct wah_floor_channel {
    float x1, x2, y2, y1, residue;
} wah_floor_channel;

typedef struct wah_floor_state {
    float det_x1, det_x2, det_y2, det_y1;
    float smooth1, smooth2, smooth3, smooth4;
    wah_floor_channel left, right;
} wah_floor_state;

/* Per-frame inputs the chains take from the forward-flowing work. */
typedef struct wah_floor_frame {
    double target;              /* smoother target v */
    double b0, b1, b2, a1, a2;  /* normalized filter coefficients */
} wah_floor_frame;

/* One channel: the detector runs on x, the filter filters x into out. */
void wah_floor_mono(const wah_floor_params* p, wah_floor_state* s, const float* x,
                    const wah_floor_frame* frames, float* out, int32_t frame_count);

/* Two channels: the detector runs on the left input (the mix is forward work), both
 * filters run with the same coefficients. */
void wah_floor_stereo(const wah_floor_params* p, wah_floor_state* s, const float* left,
                      const float* right, const wah_floor_frame* frames, float* out_left,
                      float* out_right, int32_t frame_count);

#ifdef __cplusplus
}
#endif

#endif /* WAHKERN_BENCH_FLOOR_CHAIN_H */
