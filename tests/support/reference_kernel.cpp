// A plain, step-by-step model of the wah kernel's arithmetic. See reference_kernel.h.
//
// Reading guide: every `double` expression below is evaluated exactly as written, one
// rounded operation per operator, left to right where the source has no parentheses.
// Fields are widened from single precision where they are read; values are rounded to
// single precision only where they are stored, and where a step is single precision by
// design (the stereo detector mix, the stereo ceiling span, the output gain).
#include "reference_kernel.h"

#include <cmath>
#include <cstddef>

namespace wahkern::reference {
namespace {

constexpr double offset = denormal_offset_value;
constexpr double manual_position_floor = 0.001;

double widen(float f)
{
    return static_cast<double>(f);
}
float narrow(double d)
{
    return static_cast<float>(d);
}

// 2^(shift mod 32), exact.
double power_of_two(int32_t shift)
{
    const uint32_t count = static_cast<uint32_t>(shift) & 31u;
    return static_cast<double>(uint32_t{1} << count);
}

// The mono path keeps its input sample as a double-precision copy and stores that copy
// rounded back to single precision. Both conversions are real instructions: under
// denormals-are-zero the widening reads a denormal as zero, under flush-to-zero the
// rounding turns it into zero, and an optimiser would otherwise fold the round trip
// into the identity.
struct MonoSample {
    double value;  // used in the arithmetic
    float stored;  // written into det_x1 and wah_x1
};

MonoSample take_mono_sample(float x)
{
    volatile float read = x;
    volatile double widened = read;
    const double value = widened;
    volatile float rounded = narrow(value);
    return MonoSample{value, rounded};
}

// Interpolation of one shape value between its ends at control value F (G = 1 - F).
double interpolate(float at_zero, float at_one, double G, double F)
{
    const double from_zero = widen(at_zero) * G;
    const double from_one = widen(at_one) * F;
    return from_zero + from_one;
}

// The tuning polynomial in F by Horner's rule, without the scale and the offset.
double tuning_polynomial(const WahCoefficients& c, double F)
{
    double p = widen(c.tune_c5);
    p = F * p;
    p = widen(c.tune_c4) + p;
    p = F * p;
    p = widen(c.tune_c3) + p;
    p = F * p;
    p = widen(c.tune_c2) + p;
    p = F * p;
    p = widen(c.tune_c1) + p;
    return p;
}

// Frame body shared by mono_frame and mono_call; writes the output through `out`.
void run_mono_frame(const Arithmetic& arithmetic, const WahCoefficients& c, WahState& s, float x, float& out)
{
    const MonoSample sample = take_mono_sample(x);
    // The older release forms the mono ceiling span in single precision, as stereo does.
    const CeilingSpan span = arithmetic.older_release ? CeilingSpan::single_precision : CeilingSpan::double_precision;
    const double F = control_path(arithmetic, c, s, sample.value, sample.stored, span);
    const FilterCoefficients f = coefficient_step(arithmetic, c, s, F);
    const float y = filter_step(arithmetic, f, FilterWords{s.wah_x1, s.wah_x2, s.wah_y2, s.wah_y1, s.wah_residue},
                                sample.value, sample.stored);
    output_step(c, x, y, out);
}

// The stereo detector input (1 - m) * xL + m * xR, every operation in single precision.
float detector_mix(float m, float x_left, float x_right)
{
    const float left_share = 1.0f - m;
    const float from_left = left_share * x_left;
    const float from_right = m * x_right;
    return from_left + from_right;
}

// Frame body shared by stereo_frame and stereo_call.
void run_stereo_frame(const Arithmetic& arithmetic, const WahStereoCoefficients& sc, WahStereoState& ss, float x_left,
                      float x_right, float& out_left, float& out_right)
{
    const WahCoefficients& c = sc.shared;
    WahState& s = ss.shared;

    const float xd = detector_mix(sc.detector_mix, x_left, x_right);
    // det_x1 receives the single-precision mix itself.
    const double F = control_path(arithmetic, c, s, widen(xd), xd, CeilingSpan::single_precision);
    const FilterCoefficients f = coefficient_step(arithmetic, c, s, F);

    // Each channel's sample is stored exactly as read.
    const float y_left = filter_step(arithmetic, f, FilterWords{s.wah_x1, s.wah_x2, s.wah_y2, s.wah_y1, s.wah_residue},
                                     widen(x_left), x_left);
    const float y_right =
        filter_step(arithmetic, f, FilterWords{ss.wahR_x1, ss.wahR_x2, ss.wahR_y2, ss.wahR_y1, ss.wahR_residue},
                    widen(x_right), x_right);

    output_step(c, x_left, y_left, out_left);
    output_step(c, x_right, y_right, out_right);
}

float* sample_at(const PortBuffer& port, int32_t k)
{
    return port.data + static_cast<std::ptrdiff_t>(k) * static_cast<std::ptrdiff_t>(port.stride);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Control path.

double detector_prefilter(const Arithmetic& arithmetic, const WahCoefficients& c, WahState& s, double x, float x_stored)
{
    const double feedback2 = widen(c.det_a2) * widen(s.det_y2);
    const double feedback1 = widen(c.det_a1) * widen(s.det_y1);
    const double forward1 = widen(c.det_b1) * widen(s.det_x1);
    const double forward2 = widen(c.det_b2) * widen(s.det_x2);
    const double forward0 = widen(c.det_b0) * x;

    // Feed-forward sum: (b1*x1 + b2*x2) + b0*x.
    double feedforward = forward1 + forward2;
    feedforward = feedforward + forward0;

    double t;
    if (arithmetic.denormal_offset) {
        // ((offset - a2*y2) - a1*y1) + feedforward
        double feedback = offset - feedback2;
        feedback = feedback - feedback1;
        t = feedback + feedforward;
    } else {
        // (feedforward - a2*y2) - a1*y1
        t = feedforward - feedback2;
        t = t - feedback1;
    }
    const double d = t + t;

    s.det_x2 = s.det_x1;
    s.det_x1 = x_stored;
    s.det_y2 = s.det_y1;
    s.det_y1 = narrow(d);
    return d;
}

double envelope(const WahCoefficients& c, double d, CeilingSpan span)
{
    const double e = std::fabs(d * power_of_two(c.det_shift));
    const double ceiling = widen(c.env_ceiling);
    const double floor = widen(c.env_floor);

    if (e > ceiling) {
        if (span == CeilingSpan::single_precision) {
            const float spanf = c.env_ceiling - c.env_floor;
            return widen(spanf);
        }
        return ceiling - floor;
    }
    if (floor > e) {
        return 0.0;
    }
    return e - floor;
}

double smoother_target(const Arithmetic& arithmetic, const WahCoefficients& c, double u)
{
    if (c.auto_mode != 0) {
        // (sens_gain * 2^m) * (u + offset), or (sens_gain * 2^m) * u without the offset.
        const double sensitivity = widen(c.sens_gain) * power_of_two(c.sens_shift);
        const double level = arithmetic.denormal_offset ? u + offset : u;
        const double w = sensitivity * level;
        return std::fabs(w);
    }
    const double position = widen(c.manual_position);
    // No upper limit; a NaN position fails the comparison and passes through.
    if (position < manual_position_floor) {
        return manual_position_floor;
    }
    return position;
}

double smoother(const WahCoefficients& c, WahState& s, double v)
{
    // One pole for all four stages: attack while the target is above the last control
    // value, release otherwise (equality included).
    const double A = (v > widen(s.smooth4)) ? widen(c.attack_coef) : widen(c.release_coef);

    // Each stage moves its stored value towards the previous stage's unrounded output.
    const double t1 = v + A * (widen(s.smooth1) - v);
    const double t2 = t1 + A * (widen(s.smooth2) - t1);
    const double t3 = t2 + A * (widen(s.smooth3) - t2);
    const double F = t3 + A * (widen(s.smooth4) - t3);

    s.smooth1 = narrow(t1);
    s.smooth2 = narrow(t2);
    s.smooth3 = narrow(t3);
    s.smooth4 = narrow(F);
    return F;
}

double control_path(const Arithmetic& arithmetic, const WahCoefficients& c, WahState& s, double x, float x_stored,
                    CeilingSpan span)
{
    // The prefilter runs in manual mode too, so that auto mode finds it settled.
    const double d = detector_prefilter(arithmetic, c, s, x, x_stored);
    const double u = envelope(c, d, span);
    const double v = smoother_target(arithmetic, c, u);
    return smoother(c, s, v);
}

// ---------------------------------------------------------------------------------
// Wah filter.

FilterCoefficients coefficient_step(const WahCoefficients& c, WahState& s, double F)
{
    return coefficient_step(offset_arithmetic, c, s, F);
}

FilterCoefficients coefficient_step(const Arithmetic& arithmetic, const WahCoefficients& c, WahState& s, double F)
{
    const double G = 1.0 - F;

    // Shape values, rounded to single precision, stored for the host and used rounded.
    s.cur_lowpass_mix = narrow(interpolate(c.lowpass_mix_min, c.lowpass_mix_max, G, F));
    s.cur_bandpass_mix = narrow(interpolate(c.bandpass_mix_min, c.bandpass_mix_max, G, F));
    s.cur_highpass_mix = narrow(interpolate(c.highpass_mix_min, c.highpass_mix_max, G, F));
    s.cur_resonance = narrow(interpolate(c.resonance_min, c.resonance_max, G, F));
    const double H = widen(s.cur_lowpass_mix);
    const double I = widen(s.cur_bandpass_mix);
    const double J = widen(s.cur_highpass_mix);
    const double K = widen(s.cur_resonance);

    // Tuning value, not rounded: offset + (scale * poly) * F; in the older release
    // offset + (poly * F) * scale.
    double L;
    if (arithmetic.older_release) {
        const double poly_F = tuning_polynomial(c, F) * F;
        const double scaled = poly_F * widen(c.tune_scale);
        L = widen(c.tune_offset) + scaled;
    } else {
        const double scaled = widen(c.tune_scale) * tuning_polynomial(c, F);
        L = widen(c.tune_offset) + scaled * F;
    }

    const double P = L * L;
    const double twoL = 2.0 * L;
    const double twoP = 2.0 * P;

    // Terms shared by the raw coefficients.
    const double HK = H * K;
    const double PHK = P * HK;                      // P * (H * K)
    const double fourJK = (4.0 * J) * K;            // 4J * K
    const double eightJK = (8.0 * J) * K;           // 8J * K
    const double band = (I * (1.0 / 16.0)) * twoL;  // (I * 1/16) * 2L
    const double quarterK = K * (1.0 / 4.0);        // K/4
    const double tuning = twoL * (1.0 / 256.0);     // 2L * 1/256
    const double PK16 = (P * K) * (1.0 / 16.0);     // P * K/16, read left to right

    double b0, b1, b2, a1;
    if (arithmetic.older_release) {
        const double HPK = (H * P) * K;  // (H * P) * K
        b0 = (fourJK + band) + HPK;
        b2 = (fourJK - band) + HPK;
        const double H2P = H * twoP;  // H * 2P
        const double J8 = J * 8.0;    // J * 8
        b1 = (H2P - J8) * K;          // ((H * 2P) - J * 8) * K
        const double twoP_less_8 = twoP - 8.0;
        a1 = (twoP_less_8 * (1.0 / 16.0)) * K;  // ((2P - 8) * 1/16) * K
    } else {
        b0 = (fourJK + band) + PHK;
        b1 = HK * twoP - eightJK;
        b2 = (fourJK - band) + PHK;
        a1 = (K * (1.0 / 16.0)) * twoP - K * (1.0 / 2.0);
    }
    const double a0 = (quarterK + tuning) + PK16;
    const double a2 = (quarterK - tuning) + PK16;

    // Normalize at half scale: (coefficient * 128) * ((1/256) / a0). The frame's only
    // division.
    const double g = (1.0 / 256.0) / a0;
    FilterCoefficients f;
    f.b0 = (b0 * 128.0) * g;
    f.b1 = (b1 * 128.0) * g;
    f.b2 = (b2 * 128.0) * g;
    f.a1 = (a1 * 128.0) * g;
    f.a2 = (a2 * 128.0) * g;
    return f;
}

float filter_step(const Arithmetic& arithmetic, const FilterCoefficients& f, FilterWords w, double x, float x_stored)
{
    const double current = x * f.b0;
    const double previous1 = widen(w.x1) * f.b1;
    const double previous2 = widen(w.x2) * f.b2;
    const double feedback1 = widen(w.y1) * f.a1;
    const double feedback2 = widen(w.y2) * f.a2;

    double sum = current;
    if (arithmetic.denormal_offset) {
        sum = sum + offset;
    }
    sum = sum + previous1;
    sum = sum + previous2;
    sum = sum - feedback1;
    sum = sum - feedback2;

    // Doubled sum plus the previous frame's rounding error; the new error is kept.
    double o = widen(w.residue) + sum;
    o = o + sum;
    const float y = narrow(o);
    const float residue = narrow(o - widen(y));

    w.x2 = w.x1;
    w.x1 = x_stored;
    w.y2 = w.y1;
    w.y1 = y;
    w.residue = residue;
    return y;
}

void output_step(const WahCoefficients& c, float x, float y, float& out)
{
    if (c.bypass != 0) {
        out = x;
    } else {
        out = c.output_gain * y;
    }
}

// ---------------------------------------------------------------------------------
// Frames and calls.

float mono_frame(const Arithmetic& arithmetic, const WahCoefficients& coefficients, WahState& state, float x)
{
    float out;
    run_mono_frame(arithmetic, coefficients, state, x, out);
    return out;
}

std::pair<float, float> stereo_frame(const Arithmetic& arithmetic, const WahStereoCoefficients& coefficients,
                                     WahStereoState& state, float x_left, float x_right)
{
    std::pair<float, float> out;
    run_stereo_frame(arithmetic, coefficients, state, x_left, x_right, out.first, out.second);
    return out;
}

void mono_call(const Arithmetic& arithmetic, const PortBuffer* inputs, int32_t input_count, int32_t frame_count,
               const PortBuffer* outputs, int32_t /*output_count*/, const WahCoefficients* coefficients,
               WahState* state)
{
    if (inputs[0].valid != 1) {
        return;
    }
    if (input_count != 1) {
        // Silence at the first output's stride; the state is left alone.
        for (int32_t k = 0; k < frame_count; ++k) {
            *sample_at(outputs[0], k) = 0.0f;
        }
        return;
    }
    for (int32_t k = 0; k < frame_count; ++k) {
        const float x = *sample_at(inputs[0], k);
        float y;
        run_mono_frame(arithmetic, *coefficients, *state, x, y);
        *sample_at(outputs[0], k) = y;
    }
}

void stereo_call(const Arithmetic& arithmetic, const PortBuffer* inputs, int32_t input_count, int32_t frame_count,
                 const PortBuffer* outputs, int32_t output_count, const WahStereoCoefficients* coefficients,
                 WahStereoState* state)
{
    if (input_count != 2 || output_count != 2) {
        return;
    }
    if (inputs[0].valid != 1) {
        return;
    }
    for (int32_t k = 0; k < frame_count; ++k) {
        // Both samples are read before anything of the frame is written.
        const float x_left = *sample_at(inputs[0], k);
        const float x_right = *sample_at(inputs[1], k);
        float y_left, y_right;
        run_stereo_frame(arithmetic, *coefficients, *state, x_left, x_right, y_left, y_right);
        *sample_at(outputs[0], k) = y_left;
        *sample_at(outputs[1], k) = y_right;
    }
}

}  // namespace wahkern::reference
