#include "fit_signal.h"

#include <algorithm>
#include <cmath>

namespace wahwah::fit {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLeadSeconds = 0.5;
constexpr double kMarkerSeconds = 0.002;
constexpr double kGapSeconds = 0.5;
constexpr double kTailSeconds = 1.5;
constexpr double kFadeInSeconds = 0.05;
constexpr double kFadeOutSeconds = 0.01;

// Raised-cosine ramp from 0 (x <= 0) to 1 (x >= 1).
double ramp(double x)
{
    return x <= 0 ? 0 : x >= 1 ? 1 : 0.5 - 0.5 * std::cos(kPi * x);
}

}  // namespace

TestSignal make_test_signal(double sample_rate)
{
    TestSignal s;
    s.sample_rate = sample_rate;
    s.high_hz = std::min(20000.0, 0.45 * sample_rate);
    s.sweep_start_s = kLeadSeconds + kMarkerSeconds + kGapSeconds;
    const auto frames = [&](double seconds) { return std::size_t(std::lround(seconds * sample_rate)); };
    const std::size_t sweep_begin = frames(s.sweep_start_s);
    const std::size_t sweep_frames = frames(s.sweep_seconds);
    s.samples.assign(sweep_begin + sweep_frames + frames(kTailSeconds), 0.0f);

    // The marker: one cycle of 500 Hz under a Hann window, at the sweep's peak level.
    const std::size_t marker_begin = frames(kLeadSeconds), marker_frames = frames(kMarkerSeconds);
    for (std::size_t n = 0; n < marker_frames; ++n) {
        const double x = double(n) / double(marker_frames);
        s.samples[marker_begin + n] = float(s.peak * std::sin(2 * kPi * x) * ramp(2 * x) * ramp(2 - 2 * x));
    }

    // The sweep: phase 2 pi f1 L (exp(t / L) - 1), L = T / ln(f2 / f1), so that the
    // frequency rises by equal ratios in equal times.
    const double rate_ratio = std::log(s.high_hz / s.low_hz);
    const double l = s.sweep_seconds / rate_ratio;
    for (std::size_t n = 0; n < sweep_frames; ++n) {
        const double t = double(n) / sample_rate;
        const double phase = 2 * kPi * s.low_hz * l * (std::exp(t / l) - 1);
        const double fade = ramp(t / kFadeInSeconds) * ramp((s.sweep_seconds - t) / kFadeOutSeconds);
        s.samples[sweep_begin + n] = float(s.peak * fade * std::sin(phase));
    }
    return s;
}

}  // namespace wahwah::fit
