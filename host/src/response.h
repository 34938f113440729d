// What a coefficient block does, seen from the host: the wanted centre curve of a
// design, the centre a block's tuning curve gives, and the analytic magnitude response,
// each evaluated with the kernel's own formulas (kernel/wah_filter.h) that it mirrors.
// The designer and the tuning fit both stand on it; neither calls the other.
//
// Internal to the host library; the public entry points (wanted_centre_hz,
// block_centre_hz, magnitude_response) are declared in <wahkern/host/designer.h>.
#pragma once

#include <wahkern/host/designer.h>

namespace wahkern::response {

inline constexpr double kPi = 3.14159265358979323846;

// The bilinear frequency parameter that places the resonance at `frequency_hz`:
// L = 2 tan(pi f / rate).
double tuning_value_for(double frequency_hz, double sample_rate);

// The centre frequency that the tuning value `tuning` places the resonance at.
double centre_for_tuning_value(double tuning, double sample_rate);

// wanted_centre_hz() and block_centre_hz() with their pow and atan rounded to nearest
// (rounded_math.h): the same bits on every platform, at ten times the cost or more.
double rounded_wanted_centre_hz(const WahSettings& s, double control);
double rounded_block_centre_hz(const WahCoefficients& block, double sample_rate, double control);

// The guitar spectrum level_against_dry_db() averages over (<wahkern/host/designer.h>
// states it and why), at the rate of one design: each frequency's cos w and its weight.
class GuitarSpectrum {
public:
    static constexpr int kMaxBands = 49;  // sixth octaves from 50 Hz to 12.8 kHz

    explicit GuitarSpectrum(double sample_rate);

    // The level in dB, against the dry sound, of a filter with `block`'s coefficients at
    // `control`, output gain and bypass left out.
    double filter_level_db(const WahCoefficients& block, double control) const;

private:
    int bands_ = 0;
    double cos_w_[kMaxBands];
    double weight_[kMaxBands];
    double total_weight_ = 0;
};

}  // namespace wahkern::response
