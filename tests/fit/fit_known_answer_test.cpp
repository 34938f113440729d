// The fit recovers designs of the designer's own, tapered and played by the kernel, from
// recordings with 40 dB SNR noise, latency and a level offset: the fitted design's
// response within 0.1 dB RMS of the played one at every position (a sharper design,
// further off, within 0.2).
#include "fit_measure.h"
#include "fit_model.h"
#include "fit_signal.h"

#include "support/run.h"
#include "support/variants.h"

#include <wahkern/host/designer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace wahwah::fit {
namespace {

using wahkern::WahSettings;

wahkern::PedalTaper taper(std::initializer_list<std::pair<double, double>> points)
{
    wahkern::PedalTaper t;
    for (const auto& [travel, position] : points) {
        t.travel[t.points] = travel;
        t.position[t.points] = position;
        ++t.points;
    }
    return t;
}

struct Interface {
    double latency_s;
    double gain_db;
    double snr_db;
    double dc;
};

// `clean` recorded through `chain`: late, scaled, offset and noisy.
std::vector<float> record(const std::vector<float>& clean, const Interface& chain, double rate, unsigned seed)
{
    const std::size_t latency = std::size_t(chain.latency_s * rate);
    const double gain = std::pow(10.0, chain.gain_db / 20);
    double power = 0;
    for (float v : clean)
        power += double(v) * v;
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, gain * std::sqrt(power / double(clean.size())) *
                                                    std::pow(10.0, -chain.snr_db / 20));
    std::vector<float> out(clean.size() + latency);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = float((i >= latency ? gain * clean[i - latency] : 0.0) + chain.dc + noise(random));
    }
    return out;
}

std::vector<float> play(const WahSettings& settings, double travel, const std::vector<float>& x)
{
    WahSettings s = settings;
    s.pedal = travel;
    const wahkern::WahDesign d = wahkern::design(s);
    WahState state{};
    return wahkern::test::run_mono(wahkern::test::loaded_variant("generic").mono(), d.block, state, x);
}

TEST(FitKnownAnswer, RecoversTaperedDesignsThroughAnInterface)
{
    struct Row {
        const char* what;
        WahSettings settings;
        std::vector<double> travels;
        Interface chain;
        // The played design's analytic response against the fitted one's, dB RMS at
        // every measured travel. At a Q of 19 the kernel's resonance itself sits about
        // 5 cents above the analytic one (a double-precision biquad measures exact), which
        // alone is 0.09 dB RMS at the heel.
        double rms_db;
        // How close the taper comes to the played curve between the measured travels,
        // in cents of centre (0: not checked; five points leave too much to guess).
        double between_cents;
    };
    WahSettings late_sweep;
    late_sweep.mode = wahkern::WahMode::manual;
    late_sweep.low_hz = 430;
    late_sweep.high_hz = 2300;
    late_sweep.q = {9.0, 2.5};
    late_sweep.lowpass_gain = {0.2, 0.05};
    late_sweep.bandpass_gain = {1.0, 0.8};
    late_sweep.highpass_gain = {0.0, 0.1};
    late_sweep.output_gain_db = 14;
    late_sweep.taper = taper({{0, 0}, {0.4, 0.12}, {0.8, 0.4}, {1, 1}});
    WahSettings early_sweep;  // a sharp heel: Q 19 at 250 Hz
    early_sweep.mode = wahkern::WahMode::manual;
    early_sweep.low_hz = 250;
    early_sweep.high_hz = 3500;
    early_sweep.q = {19.0, 3.0};
    early_sweep.lowpass_gain = {0.1, 0.0};
    early_sweep.highpass_gain = {0.0, 0.05};
    early_sweep.output_gain_db = 8;
    early_sweep.taper = taper({{0, 0}, {0.3, 0.6}, {1, 1}});
    const std::vector<double> nine{0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1};
    const Row rows[] = {
        {"late sweep, 50 ms, -6 dB, 40 dB SNR", late_sweep, nine, {0.050, -6, 40, 0.01}, 0.1, 60},
        {"early sweep, 1.5 s, +3 dB, 40 dB SNR, five positions",
         early_sweep,
         {0, 0.2, 0.5, 0.8, 1},
         {1.5, 3, 40, -0.02},
         0.2,
         0},
    };
    const double rate = 48000;
    const TestSignal signal = make_test_signal(rate);
    const auto& freqs = analysis_frequencies();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        unsigned seed = 7;
        const Measurement dry = measure_response(record(signal.samples, row.chain, rate, seed++), signal);
        EXPECT_NEAR(dry.delay_seconds, row.chain.latency_s, 0.001);
        std::vector<PositionResponse> positions;
        for (double t : row.travels) {
            const Measurement m =
                measure_response(record(play(row.settings, t, signal.samples), row.chain, rate, seed++), signal);
            const Measurement pedal = relative_to(m, dry);
            positions.push_back({t, pedal.magnitude, pedal.peak});
        }
        const FitOutcome fit = fit_pedal(positions, rate);
        const wahkern::WahDesign played = wahkern::design(row.settings), fitted = wahkern::design(fit.settings);
        for (double t : row.travels) {
            const PositionReport r =
                compare(t, freqs, design_magnitude(played, t, freqs), design_magnitude(fitted, t, freqs),
                        design_peak(played, t), design_peak(fitted, t));
            EXPECT_LT(r.rms_error_db, row.rms_db) << "travel " << t;
            EXPECT_LT(std::fabs(r.centre_error_cents), 10) << "travel " << t;
        }
        // Between the measured travels the taper follows the played one's curve.
        for (double t = 0; row.between_cents > 0 && t <= 1; t += 0.05) {
            const double want = wahkern::wanted_centre_hz(row.settings, wahkern::taper_position(row.settings.taper, t));
            const double got = wahkern::wanted_centre_hz(fit.settings, wahkern::taper_position(fit.settings.taper, t));
            EXPECT_LT(std::fabs(1200 * std::log2(got / want)), row.between_cents) << "travel " << t;
        }
    }
}

}  // namespace
}  // namespace wahwah::fit
