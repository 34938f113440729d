/* The loop-carried chains of the kernel alone; see floor_chain.h. Compiled with the
 * kernel's exact-arithmetic settings, state held in registers for the whole block. */
#include "floor_chain.h"

#define FLOOR_OFFSET ((double)1e-30f)

static inline __attribute__((always_inline)) float floor_filter(wah_floor_channel* c, const wah_floor_frame* f,
                                                                double x)
{
    const double s = ((((x * f->b0 + FLOOR_OFFSET) + (double)c->x1 * f->b1) + (double)c->x2 * f->b2) -
                      (double)c->y1 * f->a1) -
                     (double)c->y2 * f->a2;
    const double o = ((double)c->residue + s) + s;
    const float y = (float)o;
    c->residue = (float)(o - (double)y);
    c->x2 = c->x1;
    c->x1 = (float)x;
    c->y2 = c->y1;
    c->y1 = y;
    return y;
}

static inline __attribute__((always_inline)) void floor_control(const wah_floor_params* p, wah_floor_state* s,
                                                                double x, double v)
{
    const double t = ((FLOOR_OFFSET - p->det_a2 * (double)s->det_y2) - p->det_a1 * (double)s->det_y1) +
                     ((p->det_b1 * (double)s->det_x1 + p->det_b2 * (double)s->det_x2) + p->det_b0 * x);
    const double d = t + t;
    s->det_x2 = s->det_x1;
    s->det_x1 = (float)x;
    s->det_y2 = s->det_y1;
    s->det_y1 = (float)d;

    double a;
    if (v > (double)s->smooth4) {
        a = p->attack;
        __asm__ __volatile__("" : "+x"(a));
    } else {
        a = p->release;
    }
    const double t1 = v + a * ((double)s->smooth1 - v);
    const double t2 = t1 + a * ((double)s->smooth2 - t1);
    const double t3 = t2 + a * ((double)s->smooth3 - t2);
    const double f = t3 + a * ((double)s->smooth4 - t3);
    s->smooth1 = (float)t1;
    s->smooth2 = (float)t2;
    s->smooth3 = (float)t3;
    s->smooth4 = (float)f;
}

void wah_floor_mono(const wah_floor_params* p, wah_floor_state* state, const float* x,
                    const wah_floor_frame* frames, float* out, int32_t frame_count)
{
    const wah_floor_params params = *p;
    wah_floor_state s = *state;
    for (int32_t k = 0; k < frame_count; ++k) {
        const double xd = x[k];
        floor_control(&params, &s, xd, frames[k].target);
        out[k] = params.output_gain * floor_filter(&s.left, &frames[k], xd);
    }
    *state = s;
}

void wah_floor_stereo(const wah_floor_params* p, wah_floor_state* state, const float* left,
                      const float* right, const wah_floor_frame* frames, float* out_left,
                      float* out_right, int32_t frame_count)
{
    const wah_floor_params params = *p;
    wah_floor_state s = *state;
    for (int32_t k = 0; k < frame_count; ++k) {
        const double xl = left[k], xr = right[k];
        floor_control(&params, &s, xl, frames[k].target);
        out_left[k] = params.output_gain * floor_filter(&s.left, &frames[k], xl);
        out_right[k] = params.output_gain * floor_filter(&s.right, &frames[k], xr);
    }
    *state = s;
}
