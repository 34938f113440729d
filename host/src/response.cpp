#include "response.h"

#include "wah_filter.h"  // the kernel's own formulas: what is evaluated here is what the kernel computes

#include <cmath>
#include <complex>

namespace wahkern {
namespace response {

double tuning_value_for(double frequency_hz, double sample_rate) { return 2 * std::tan(kPi * frequency_hz / sample_rate); }

double centre_for_tuning_value(double tuning, double sample_rate) { return sample_rate / kPi * std::atan(tuning / 2); }

}  // namespace response

double wanted_centre_hz(const WahSettings& s, double control)
{
    // A fixed frequency needs no power: pow(1, x) is exactly 1 for every x.
    if (s.high_hz == s.low_hz) return s.low_hz;
    return s.low_hz * std::pow(s.high_hz / s.low_hz, control);
}

double block_centre_hz(const WahCoefficients& block, double sample_rate, double control)
{
    return response::centre_for_tuning_value(wah_tuning_value(&block, control), sample_rate);
}

double magnitude_response(const WahCoefficients& c, double sample_rate, double control, double frequency_hz)
{
    if (c.bypass) return 1.0;
    // The frame's coefficients as the kernel's coefficient step forms them; the filter
    // doubles its sum, so y = 2 (b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2).
    WahState shape_values{};  // the step also stores the shape values for the host
    const wah_frame_coefficients k = wah_coefficient_step(&c, &shape_values, control);
    const std::complex<double> z1 = std::polar(1.0, -2 * response::kPi * frequency_hz / sample_rate), z2 = z1 * z1;
    const std::complex<double> h = 2.0 * (k.b0 + k.b1 * z1 + k.b2 * z2) / (1.0 + 2.0 * k.a1 * z1 + 2.0 * k.a2 * z2);
    return std::abs(h) * double(c.output_gain);
}

}  // namespace wahkern
