#include "response.h"

#include "rounded_math.h"
#include "wah_filter.h"  // the kernel's own formulas: what is evaluated here is what the kernel computes

#include <cmath>

namespace wahkern {
namespace response {

double tuning_value_for(double frequency_hz, double sample_rate)
{
    return 2 * std::tan(kPi * frequency_hz / sample_rate);
}

namespace {

// The two curves, with the pow or atan they are evaluated with.
template <typename Pow> double wanted_centre(const WahSettings& s, double control, Pow pow)
{
    // A fixed frequency needs no power: pow(1, x) is exactly 1 for every x.
    if (s.high_hz == s.low_hz) return s.low_hz;
    return s.low_hz * pow(s.high_hz / s.low_hz, control);
}

template <typename Atan> double centre_for(double tuning, double sample_rate, Atan atan)
{
    return sample_rate / kPi * atan(tuning / 2);
}

double libm_pow(double base, double exponent)
{
    return std::pow(base, exponent);
}
double libm_atan(double x)
{
    return std::atan(x);
}

}  // namespace

double centre_for_tuning_value(double tuning, double sample_rate)
{
    return centre_for(tuning, sample_rate, libm_atan);
}

double rounded_wanted_centre_hz(const WahSettings& s, double control)
{
    return wanted_centre(s, control, rounded::pow);
}

double rounded_block_centre_hz(const WahCoefficients& block, double sample_rate, double control)
{
    return centre_for(wah_tuning_value(&block, control), sample_rate, rounded::atan);
}

namespace {

// The frame's coefficients as the kernel's coefficient step forms them at `control`.
wah_frame_coefficients frame_coefficients(const WahCoefficients& c, double control)
{
    WahState shape_values{};  // the step also stores the shape values for the host
    return wah_coefficient_step(&c, &shape_values, control);
}

// |H|^2 at the frequency whose cos w is `cos_w`. The filter doubles its sum, so
// H = 2 (b0 + b1 z^-1 + b2 z^-2) / (1 + 2 a1 z^-1 + 2 a2 z^-2), and for real taps
// |c0 + c1 z^-1 + c2 z^-2|^2 = c0^2 + c1^2 + c2^2 + 2 (c0 c1 + c1 c2) cos w + 2 c0 c2 cos 2w.
double power_gain(const wah_frame_coefficients& k, double cos_w)
{
    const double cos_2w = 2 * cos_w * cos_w - 1;
    auto power = [&](double c0, double c1, double c2) {
        return c0 * c0 + c1 * c1 + c2 * c2 + 2 * (c0 * c1 + c1 * c2) * cos_w + 2 * c0 * c2 * cos_2w;
    };
    return power(2 * k.b0, 2 * k.b1, 2 * k.b2) / power(1, 2 * k.a1, 2 * k.a2);
}

}  // namespace

GuitarSpectrum::GuitarSpectrum(double sample_rate)
{
    for (int i = 0; i < kMaxBands; ++i) {
        const double f = 50 * std::pow(2.0, i / 6.0);
        if (f > 0.45 * sample_rate) break;
        // Power per octave: 12 dB per octave below 150 Hz, rising 2 dB per octave to
        // 2.5 kHz and falling 2 dB per octave above (exponents of 2 dB per octave).
        const double below = (f / 150) * (f / 150), bright = f / 2500;
        weight_[bands_] = below / (1 + below) * std::pow(bright, 0.664) / (1 + std::pow(bright, 1.329));
        cos_w_[bands_] = std::cos(2 * kPi * f / sample_rate);
        total_weight_ += weight_[bands_];
        ++bands_;
    }
}

double GuitarSpectrum::filter_level_db(const WahCoefficients& block, double control) const
{
    const wah_frame_coefficients k = frame_coefficients(block, control);
    double sum = 0;
    for (int i = 0; i < bands_; ++i)
        sum += weight_[i] * power_gain(k, cos_w_[i]);
    return 10 * std::log10(sum / total_weight_);
}

}  // namespace response

double wanted_centre_hz(const WahSettings& s, double control)
{
    return response::wanted_centre(s, control, response::libm_pow);
}

double block_centre_hz(const WahCoefficients& block, double sample_rate, double control)
{
    return response::centre_for_tuning_value(wah_tuning_value(&block, control), sample_rate);
}

double magnitude_response(const WahCoefficients& c, double sample_rate, double control, double frequency_hz)
{
    if (c.bypass) return 1.0;
    const double cos_w = std::cos(2 * response::kPi * frequency_hz / sample_rate);
    return std::sqrt(response::power_gain(response::frame_coefficients(c, control), cos_w)) * double(c.output_gain);
}

double level_against_dry_db(const WahCoefficients& block, double sample_rate, double control)
{
    if (block.bypass) return 0.0;
    return response::GuitarSpectrum(sample_rate).filter_level_db(block, control) +
           20 * std::log10(double(block.output_gain));
}

}  // namespace wahkern
