// Random valid sweeps over the designer's whole range, seeded: the cases the tuning
// check is held to its definition on (designer_search_test.cpp), and the settings whose
// design time bench/designer_bench.cpp reports as a distribution.
#pragma once

#include <wahkern/host/designer.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace wahkern::test {

// A sweep anywhere from 20 Hz to 0.45 of the rate, either way up, at one of five rates,
// with each end's Q from 0.5 to 20.5 (and at least 1.5 times the broadest its band
// allows); every other setting at its default.
inline WahSettings random_sweep_settings(std::mt19937& rng, int n)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double rates[] = {8000, 44100, 48000, 96000, 384000};
    WahSettings s;
    s.sample_rate = rates[n % 5];
    const double top = 0.45 * s.sample_rate;
    s.low_hz = 20 * std::pow(top / 20, unit(rng));
    s.high_hz = 20 * std::pow(top / 20, unit(rng));
    const double q_floor = 2 * std::max(s.low_hz, s.high_hz) / s.sample_rate;
    s.q = {std::max(q_floor * 1.5, 0.5 + 20 * unit(rng)), std::max(q_floor * 1.5, 0.5 + 20 * unit(rng))};
    return s;
}

// The seed of the property tests' draws.
inline constexpr unsigned kRandomSweepSeed = 20261224;

}  // namespace wahkern::test
