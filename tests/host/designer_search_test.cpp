// The designer's fast searches against their definitions: the secant search for the
// smoother pole gives the float that the bisection gives, and the tuning fit's
// coarse-then-fine check reports the worst error that all 4001 points give, over
// sweeps far wider than the golden table's.
#include <wahkern/host/designer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "smoother_response.h"
#include "tuning_fit.h"

namespace wahkern {
namespace {

TEST(SmootherPoleSearch, SecantGivesTheBisectionsFloatFromTheFastestRiseToAMinute)
{
    // Rise times from 0.05 ms to 60 s, log-spaced, at rates from 8 to 384 kHz, and
    // a dense run just above the fastest possible rise (0.8 samples).
    std::vector<double> rises;
    for (double fs : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0}) {
        for (int i = 0; i <= 120; ++i) rises.push_back(0.05e-3 * std::pow(60 / 0.05e-3, i / 120.0) * fs);
    }
    for (int i = 1; i <= 200; ++i) rises.push_back(0.8 + i * 0.01);
    for (double samples : rises) {
        SCOPED_TRACE(samples);
        const float fast = float(smoother::pole_for_rise(samples));
        const float reference = float(smoother::pole_by_bisection(samples));
        EXPECT_EQ(fast, reference);
    }
}

TEST(SmootherPoleSearch, RiseTimeOfTheFoundPoleIsTheOneAskedFor)
{
    for (double samples : {1.0, 3.0, 48.0, 960.0, 2.3e7}) {
        SCOPED_TRACE(samples);
        EXPECT_NEAR(smoother_rise_samples(smoother_pole_for_rise(samples)) / samples, 1.0, 1e-9);
    }
    EXPECT_EQ(smoother_pole_for_rise(0.8), 0.0);  // the fastest possible: an immediate jump
    EXPECT_EQ(smoother_pole_for_rise(0.1), 0.0);
}

// Poles the search never returns still have an answer, and one comes back at once: a
// pole of 1 or more never moves (it once looped for ever), a negative one has no rise.
TEST(SmootherRise, PolesOutsideZeroToOneAnswerAtOnce)
{
    EXPECT_EQ(smoother_rise_samples(1.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(smoother_rise_samples(1.5), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(smoother_rise_samples(-0.5)));
    EXPECT_TRUE(std::isnan(smoother_rise_samples(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_DOUBLE_EQ(smoother_rise_samples(0.0), 0.8);
    EXPECT_GT(smoother_rise_samples(std::nextafter(1.0, 0.0)), 1e16);  // the slowest pole below 1
}

TEST(TuningCheck, CoarseThenFineFindsTheWorstOfAllPoints)
{
    std::mt19937 rng(20261224);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double rates[] = {8000, 44100, 48000, 96000, 384000};
    static double coarse[DesignScratch::kFitPoints];
    for (int n = 0; n < 400; ++n) {
        WahSettings s;
        s.sample_rate = rates[n % 5];
        const double top = 0.45 * s.sample_rate;
        s.low_hz = 20 * std::pow(top / 20, unit(rng));
        s.high_hz = 20 * std::pow(top / 20, unit(rng));
        const double q_floor = 2 * std::max(s.low_hz, s.high_hz) / s.sample_rate;
        s.q = {std::max(q_floor * 1.5, 0.5 + 20 * unit(rng)), std::max(q_floor * 1.5, 0.5 + 20 * unit(rng))};
        SCOPED_TRACE(testing::Message() << s.sample_rate << " Hz: " << s.low_hz << " to " << s.high_hz << " Hz");
        const WahDesign d = design(s);
        EXPECT_EQ(tuning::worst_error_cents(s, d.block, coarse), tuning::worst_error_cents_everywhere(s, d.block));
        EXPECT_EQ(d.fit_error_cents, tuning::worst_error_cents_everywhere(s, d.block));
    }
}

}  // namespace
}  // namespace wahkern
