// The designer's fast searches against their definitions: the secant search for the
// smoother pole gives the float that the bisection gives, and the tuning fit's
// coarse-then-fine check reports the worst error that all 4001 points give, over
// sweeps far wider than the golden table's.
#include <wahkern/host/designer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "random_settings.h"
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
        for (int i = 0; i <= 120; ++i)
            rises.push_back(0.05e-3 * std::pow(60 / 0.05e-3, i / 120.0) * fs);
    }
    for (int i = 1; i <= 200; ++i)
        rises.push_back(0.8 + i * 0.01);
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

// The replayed bisection, which the secant falls back on, is the bisection to the last
// bit, from a guess as close as the secant's or further off than its window.
TEST(SmootherPoleSearch, ReplayedBisectionIsTheBisection)
{
    for (double samples : {0.9, 1.7, 12.0, 480.0, 7200.0, 1.15e5, 2.3e7}) {
        const double reference = smoother::pole_by_bisection(samples);
        const double rate = -std::log(reference);
        for (double off : {0.0, 1e-12, -1e-12, 3e-9, -3e-9, 1e-6, -0.5}) {
            SCOPED_TRACE(testing::Message() << samples << " samples, guess off by " << off);
            EXPECT_EQ(smoother::pole_by_bisection_near(samples, std::exp(-rate * (1 + off))), reference);
        }
    }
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
    std::mt19937 rng(test::kRandomSweepSeed);
    const auto scratch = std::make_unique<DesignScratch>();
    for (int n = 0; n < 400; ++n) {
        const WahSettings s = test::random_sweep_settings(rng, n);
        SCOPED_TRACE(testing::Message() << s.sample_rate << " Hz: " << s.low_hz << " to " << s.high_hz << " Hz");
        const WahDesign d = design(s);
        WahCoefficients block{};
        ASSERT_TRUE(design_into(s, block, *scratch));  // leaves the fit's wanted curve in the scratch
        EXPECT_EQ(tuning::worst_error_cents(s, block, *scratch), tuning::worst_error_cents_everywhere(s, d.block));
        EXPECT_EQ(d.fit_error_cents, tuning::worst_error_cents_everywhere(s, d.block));
    }
}

// Where the error is flat to its own rounding (a fixed frequency, sweeps a few cents
// wide) nearly every point is a peak; the check looks at the twelve highest, and its
// figure stays within a tie (1e-6 cents) of the worst of all points.
TEST(TuningCheck, FlatErrorsAreReportedWithinATieOfTheWorst)
{
    const auto scratch = std::make_unique<DesignScratch>();
    for (double rate : {8000.0, 48000.0, 384000.0}) {
        for (double width : {0.0, 1e-9, 1e-5, 1e-3, 1e-2}) {
            WahSettings s;
            s.sample_rate = rate;
            s.low_hz = 1000;
            s.high_hz = 1000 * (1 + width);
            SCOPED_TRACE(testing::Message() << rate << " Hz: 1000 to " << s.high_hz << " Hz");
            WahCoefficients block{};
            ASSERT_TRUE(design_into(s, block, *scratch));
            EXPECT_NEAR(tuning::worst_error_cents(s, block, *scratch), tuning::worst_error_cents_everywhere(s, block),
                        1e-6);
        }
    }
}

}  // namespace
}  // namespace wahkern
