// The designer held to what it promises, measured through the kernel: the resonance
// where the settings put it, its Q, the gains at DC and Nyquist, the attack and release
// times, and the detector's sensitivity; and the settings it must refuse.
#include <wahkern/host/designer.h>
#include <wahkern/host/variant_loader.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "plucked_riff.h"
#include "refusal_cases.h"
#include "support/blocks.h"
#include "support/run.h"

namespace wahkern {
namespace {

constexpr double kPi = 3.14159265358979323846;

const LoadedVariant& kernel()
{
    static const LoadedVariant variant = LoadedVariant::open(default_variant());
    return variant;
}

// The control value held at `control` from the first frame on: manual mode with both
// smoother poles 0, so every stage follows the pedal at once.
WahCoefficients held_at(WahCoefficients c, double control)
{
    c.auto_mode = 0;
    c.manual_position = float(control);
    c.attack_coef = 0.0f;
    c.release_coef = 0.0f;
    return c;
}

// A measured impulse response and its spectrum at any frequency (the DTFT of the
// response, which has decayed to nothing by its end).
struct ImpulseResponse {
    std::vector<float> h;
    double fs;

    std::complex<double> at(double hz) const
    {
        // Goertzel recurrence for one frequency.
        const double w = 2 * kPi * hz / fs, coeff = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (float x : h) {
            const double s0 = double(x) + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // X(w) = e^{-jw(N-1)} (s1 - e^{-jw} s2)
        const std::complex<double> y = s1 - std::polar(1.0, -w) * s2;
        return y * std::polar(1.0, -w * double(h.size() - 1));
    }
    double gain(double hz) const { return std::abs(at(hz)); }
    double dc() const
    {
        double sum = 0;
        for (float x : h)
            sum += x;
        return sum;
    }
    double nyquist() const
    {
        double sum = 0;
        for (std::size_t i = 0; i < h.size(); ++i)
            sum += i % 2 ? -double(h[i]) : double(h[i]);
        return std::fabs(sum);
    }
};

ImpulseResponse measure(const WahCoefficients& c, double fs)
{
    std::vector<float> impulse(1 << 17, 0.0f);
    impulse[0] = 1.0f;
    WahState s{};
    std::vector<float> h = test::run_mono(kernel().mono(), c, s, impulse);
    // Keep the response up to where it has died away, so that each scan is quick.
    double peak = 0;
    for (float x : h)
        peak = std::max(peak, double(std::fabs(x)));
    std::size_t end = h.size();
    while (end > 1 && std::fabs(h[end - 1]) < 1e-9 * peak)
        --end;
    h.resize(end);
    return {h, fs};
}

// Peak of a single resonance: a log-spaced scan, then golden-section refinement.
double peak_hz(const ImpulseResponse& r)
{
    const double lo = 20, hi = 0.49 * r.fs;
    constexpr int n = 600;
    int best = 0;
    double best_gain = -1;
    for (int i = 0; i <= n; ++i) {
        const double g = r.gain(lo * std::pow(hi / lo, double(i) / n));
        if (g > best_gain) best_gain = g, best = i;
    }
    double a = std::log(lo * std::pow(hi / lo, double(std::max(best - 1, 0)) / n));
    double b = std::log(lo * std::pow(hi / lo, double(std::min(best + 1, n)) / n));
    const double phi = (std::sqrt(5.0) - 1) / 2;
    for (int i = 0; i < 60; ++i) {
        const double x1 = b - phi * (b - a), x2 = a + phi * (b - a);
        if (r.gain(std::exp(x1)) < r.gain(std::exp(x2))) {
            a = x1;
        } else {
            b = x2;
        }
    }
    return std::exp(0.5 * (a + b));
}

// Where the response falls to `level`, searching from `inside` (above it) towards
// `outside` (below it).
double crossing_hz(const ImpulseResponse& r, double inside, double outside, double level)
{
    for (int i = 0; i < 60; ++i) {
        const double mid = std::sqrt(inside * outside);
        (r.gain(mid) > level ? inside : outside) = mid;
    }
    return std::sqrt(inside * outside);
}

struct RateCase {
    std::string preset;
    double fs;
};

std::vector<RateCase> every_preset_at_three_rates()
{
    std::vector<RateCase> cases;
    for (const auto& p : presets()) {
        for (double fs : {44100.0, 48000.0, 96000.0})
            cases.push_back({p.name, fs});
    }
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<RateCase>& info)
{
    return info.param.preset + "_" + std::to_string(int(info.param.fs));
}

class PresetThroughKernel : public ::testing::TestWithParam<RateCase> {
protected:
    WahSettings settings()
    {
        WahSettings s = find_preset(GetParam().preset).settings;
        s.sample_rate = GetParam().fs;
        return s;
    }
};

TEST_P(PresetThroughKernel, TuningFitStaysUnderFiveCents)
{
    EXPECT_LT(design(settings()).fit_error_cents, 5.0);
}

TEST_P(PresetThroughKernel, ResonanceQAndBandEdgeGainsAreAsDesigned)
{
    const WahSettings s = settings();
    const WahDesign shaped = design(s);
    // The band-pass part alone shows the resonance and its bandwidth unmixed.
    WahSettings bare = s;
    bare.lowpass_gain = {0, 0};
    bare.highpass_gain = {0, 0};
    bare.bandpass_gain = {1, 1};
    bare.output_gain_db = 0;
    bare.match_level = false;
    const WahDesign resonator = design(bare);

    for (double control : {0.001, 0.5, 1.0}) {
        SCOPED_TRACE("control " + std::to_string(control));
        const ImpulseResponse r = measure(held_at(resonator.block, control), s.sample_rate);
        const double want_hz = wanted_centre_hz(s, control);
        const double got_hz = peak_hz(r);
        const double peak = r.gain(got_hz);
        const double edge = peak / std::sqrt(2.0);
        const double below = crossing_hz(r, got_hz, 1.0, edge),
                     above = crossing_hz(r, got_hz, 0.499 * s.sample_rate, edge);
        const double want_q = s.q.low + (s.q.high - s.q.low) * control;
        const double got_q = got_hz / (above - below);

        const ImpulseResponse mixed = measure(held_at(shaped.block, control), s.sample_rate);
        const double out = shaped.block.output_gain;  // the setting's, or the level match's
        const double want_dc = out * (s.lowpass_gain.low + (s.lowpass_gain.high - s.lowpass_gain.low) * control);
        const double want_ny = out * (s.highpass_gain.low + (s.highpass_gain.high - s.highpass_gain.low) * control);

        std::printf("  %-8s %6.0f Hz  control %.3f  centre want %8.2f got %8.2f Hz (%+.3f %%)  Q want %5.2f got %5.2f "
                    "(%+.2f %%)  DC want %.4f got %.4f  Nyquist want %.4f got %.4f  peak %.4f\n",
                    GetParam().preset.c_str(), s.sample_rate, control, want_hz, got_hz, 100 * (got_hz / want_hz - 1),
                    want_q, got_q, 100 * (got_q / want_q - 1), want_dc, mixed.dc(), want_ny, mixed.nyquist(), peak);

        EXPECT_NEAR(got_hz / want_hz, 1.0, 0.02);
        EXPECT_NEAR(got_q / want_q, 1.0, 0.10);
        EXPECT_NEAR(peak, 1.0, 0.01);  // the band-pass part is peak-normalised
        EXPECT_NEAR(mixed.dc(), want_dc, 1e-3 + 1e-3 * want_dc);
        EXPECT_NEAR(mixed.nyquist(), want_ny, 1e-3 + 1e-3 * want_ny);
        // The analytic response the plots draw is the response the kernel produces.
        for (double hz : {50.0, want_hz / 2, want_hz, want_hz * 1.5, 0.4 * s.sample_rate}) {
            const double analytic = magnitude_response(shaped.block, s.sample_rate, control, hz);
            EXPECT_NEAR(20 * std::log10(mixed.gain(hz) / analytic), 0.0, 0.01) << hz << " Hz";
        }
    }
}

// The 10-90 % rise of a pedal step from heel to toe, and the 90-10 % fall back, counted
// in frames of the kernel's own control value.
double transition_frames(const WahCoefficients& c, float from, float to)
{
    WahCoefficients held = held_at(c, from);
    held.attack_coef = c.attack_coef;
    held.release_coef = c.release_coef;
    WahState s{};
    s.smooth1 = s.smooth2 = s.smooth3 = s.smooth4 = from;
    held.manual_position = to;
    const double lo = from + 0.1 * (to - from), hi = from + 0.9 * (to - from);
    double previous = from, t10 = -1, t90 = -1;
    float x = 0.0f, y = 0.0f;
    for (int frame = 0; t90 < 0 && frame < 10'000'000; ++frame) {
        PortBuffer in{&x, 1, 1, 0, 0}, out{&y, 1, 1, 0, 0};
        kernel().mono()(&in, 1, 1, &out, 1, 0, &held, &s);
        const double now = s.smooth4;
        auto crossed = [&](double level) { return (now - level) * (previous - level) <= 0 && now != previous; };
        if (t10 < 0 && crossed(lo)) t10 = frame - 1 + (lo - previous) / (now - previous);
        if (t10 >= 0 && crossed(hi)) t90 = frame - 1 + (hi - previous) / (now - previous);
        previous = now;
    }
    return t90 - t10;
}

TEST_P(PresetThroughKernel, AttackAndReleaseTimesAreTheSmoothersRiseAndFall)
{
    const WahSettings s = settings();
    const WahDesign d = design(s);
    const double attack = transition_frames(d.block, 0.001f, 1.0f);
    const double release = transition_frames(d.block, 1.0f, 0.001f);
    const double want_attack = s.attack_ms * s.sample_rate / 1000, want_release = s.release_ms * s.sample_rate / 1000;
    EXPECT_NEAR(attack, want_attack, 0.5 + 0.005 * want_attack);
    EXPECT_NEAR(release, want_release, 0.5 + 0.005 * want_release);
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetThroughKernel, ::testing::ValuesIn(every_preset_at_three_rates()), case_name);

// The detector's gain at the middle of its band, seen as the envelope target in auto
// mode: with instant smoothing, a zero floor and the ceiling out of reach, the control
// value peaks at (sensitivity x band-pass gain x amplitude) / ceiling.
TEST(Detector, SensitivityIsTheDetectorsGainAtTheMiddleOfItsBand)
{
    for (double sensitivity_db : {-12.0, 0.0, 9.0, 31.5}) {
        SCOPED_TRACE(sensitivity_db);
        WahSettings s;
        s.sensitivity_db = sensitivity_db;
        s.floor_dbfs = -140;
        s.ceiling_dbfs = 12;
        WahCoefficients c = design(s).block;
        c.attack_coef = c.release_coef = 0.0f;

        const double centre = std::sqrt(s.detector_low_hz * s.detector_high_hz);
        const double amplitude = 1e-3;
        std::vector<float> tone(48000);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = float(amplitude * std::sin(2 * kPi * centre * i / s.sample_rate));
        WahState state{};
        double highest = 0;
        for (std::size_t i = 0; i < tone.size(); ++i) {
            PortBuffer in{&tone[i], 1, 1, 0, 0};
            float y;
            PortBuffer out{&y, 1, 1, 0, 0};
            kernel().mono()(&in, 1, 1, &out, 1, 0, &c, &state);
            if (i > tone.size() / 2) highest = std::max(highest, double(state.smooth4));
        }
        // The band-pass (high-pass x low-pass, prewarped corners) at its geometric centre.
        const double wl = std::tan(kPi * s.detector_low_hz / s.sample_rate),
                     wh = std::tan(kPi * s.detector_high_hz / s.sample_rate);
        const double w = std::tan(kPi * centre / s.sample_rate);
        const double band = (w * wh) / (std::hypot(w, wl) * std::hypot(w, wh));
        const double expected =
            std::pow(10.0, sensitivity_db / 20) * band * amplitude / (double(c.env_ceiling) - double(c.env_floor));
        EXPECT_NEAR(highest / expected, 1.0, 0.01);
    }
}

TEST(Design, StereoBlockIsTheMonoBlockAfterTheDetectorMix)
{
    WahSettings s = find_preset("funk").settings;
    s.detector_mix = 0.25;
    const WahDesign d = design(s);
    const WahStereoCoefficients st = d.stereo_block();
    EXPECT_EQ(st.detector_mix, 0.25f);
    EXPECT_TRUE(std::memcmp(&st.shared, &d.block, sizeof d.block) == 0);
}

TEST(Design, EnvelopeWindowMapsFloorToZeroAndCeilingToOne)
{
    for (auto [floor_db, ceiling_db] : {std::pair{-50.0, -12.0}, {-140.0, 12.0}, {-30.0, -29.0}}) {
        WahSettings s;
        s.floor_dbfs = floor_db;
        s.ceiling_dbfs = ceiling_db;
        const WahCoefficients c = design(s).block;
        const double scale = double(c.sens_gain) * std::ldexp(1.0, c.sens_shift);
        EXPECT_NEAR(scale * (double(c.env_ceiling) - double(c.env_floor)), 1.0, 1e-6);
        EXPECT_GE(c.sens_shift, 0);
        EXPECT_LT(c.sens_shift, 32);
        EXPECT_LT(c.sens_gain, 2.0f);
    }
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Every setting refusal_cases() spoils is refused with a message naming it and its
// value, by design() and by design_into() alike.
TEST(Design, RefusesSettingsThatCannotWork)
{
    const auto scratch = std::make_unique<DesignScratch>();
    for (const Refusal& r : refusal_cases()) {
        SCOPED_TRACE(r.what);
        WahSettings s;
        r.spoil(s);
        try {
            design(s);
            ADD_FAILURE() << "accepted";
        } catch (const DesignError& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
        // The audio thread's entry point refuses the same and leaves the block alone.
        WahCoefficients block;
        std::memset(&block, 0x5A, sizeof block);
        const WahCoefficients before = block;
        EXPECT_FALSE(design_into(s, block, *scratch));
        EXPECT_EQ(std::memcmp(&block, &before, sizeof block), 0);
    }
}

// Every numeric setting at the ends of its range, just outside them, at zero, at
// subnormal and tiny values of both signs, huge, infinite and NaN: each is refused, or
// gives a block of finite words (the same from design_into()) that plays a second of
// plucks through the kernel with finite output below the loudest the ranges allow.
struct NumericSetting {
    const char* name;
    double WahSettings::*field;    // a plain field, or
    SweepEnds WahSettings::*ends;  // one end of a pair
    bool high_end;
    double low, high;  // its range
};

const NumericSetting numeric_settings[] = {
    {"sample_rate", &WahSettings::sample_rate, nullptr, false, 8000, 384000},
    {"low_hz", &WahSettings::low_hz, nullptr, false, 20, 23999},
    {"high_hz", &WahSettings::high_hz, nullptr, false, 20, 23999},
    {"q.low", nullptr, &WahSettings::q, false, 0.1, 100},
    {"q.high", nullptr, &WahSettings::q, true, 0.1, 100},
    {"lowpass_gain.low", nullptr, &WahSettings::lowpass_gain, false, 0, 16},
    {"lowpass_gain.high", nullptr, &WahSettings::lowpass_gain, true, 0, 16},
    {"bandpass_gain.low", nullptr, &WahSettings::bandpass_gain, false, 0, 16},
    {"bandpass_gain.high", nullptr, &WahSettings::bandpass_gain, true, 0, 16},
    {"highpass_gain.low", nullptr, &WahSettings::highpass_gain, false, 0, 16},
    {"highpass_gain.high", nullptr, &WahSettings::highpass_gain, true, 0, 16},
    {"output_gain_db", &WahSettings::output_gain_db, nullptr, false, -120, 40},
    {"pedal", &WahSettings::pedal, nullptr, false, 0, 1},
    {"sensitivity_db", &WahSettings::sensitivity_db, nullptr, false, -40, 60},
    {"floor_dbfs", &WahSettings::floor_dbfs, nullptr, false, -140, 12},
    {"ceiling_dbfs", &WahSettings::ceiling_dbfs, nullptr, false, -140, 12},
    {"detector_low_hz", &WahSettings::detector_low_hz, nullptr, false, 20, 23999},
    {"detector_high_hz", &WahSettings::detector_high_hz, nullptr, false, 20, 23999},
    {"attack_ms", &WahSettings::attack_ms, nullptr, false, 0, 60000},
    {"release_ms", &WahSettings::release_ms, nullptr, false, 0, 60000},
    {"detector_mix", &WahSettings::detector_mix, nullptr, false, 0, 1},
};

std::vector<double> probe_values(const NumericSetting& n)
{
    const double denorm_min = std::numeric_limits<double>::denorm_min();
    std::vector<double> v = {0.0,    -0.0,  denorm_min, -denorm_min, 1e-320, -1e-320, 1e-300, -1e-300, 1e-30,
                             -1e-30, 1e-10, -1e-10,     1e300,       -1e300, inf,     -inf,   nan};
    for (double end : {n.low, n.high}) {
        v.push_back(end);
        v.push_back(std::nextafter(end, -inf));
        v.push_back(std::nextafter(end, inf));
    }
    return v;
}

// `s` is refused by design() and design_into() alike, or both give the same block of
// finite words, which plays a second of plucks through the kernel with finite output
// below the loudest the ranges allow.
void expect_refused_alike_or_finite_and_bounded(const WahSettings& s, DesignScratch& scratch)
{
    WahCoefficients into{};
    const bool accepted = design_into(s, into, scratch);
    WahDesign d;
    try {
        d = design(s);
    } catch (const DesignError& e) {
        EXPECT_FALSE(accepted) << "design_into() accepted what design() refused: " << e.what();
        return;
    }
    ASSERT_TRUE(accepted) << "design_into() refused what design() accepted";
    EXPECT_EQ(std::memcmp(&into, &d.block, sizeof into), 0);

    const float* words = reinterpret_cast<const float*>(&d.block);
    for (std::size_t i = 0; i < sizeof d.block / 4; ++i)
        EXPECT_TRUE(std::isfinite(words[i])) << "word " << i;

    // The loudest any response can be: the largest share, times the largest Q (the
    // low- and high-pass parts peak at about Q times their share), times the output
    // gain; twice that for the overshoot of a moving filter.
    const double largest_share = std::max({s.lowpass_gain.low, s.lowpass_gain.high, s.bandpass_gain.low,
                                           s.bandpass_gain.high, s.highpass_gain.low, s.highpass_gain.high});
    const double bound =
        2 * 3 * largest_share * std::max({1.0, s.q.low, s.q.high}) * std::pow(10.0, s.output_gain_db / 20) + 1e-6;
    WahState state{};
    const std::vector<float> out =
        test::run_mono(kernel().mono(), d.block, state, test::guitar_signal(std::size_t(s.sample_rate), 7, 1.0f));
    double peak = 0;
    bool finite = true;
    for (float y : out) {
        finite = finite && std::isfinite(y);
        peak = std::max(peak, double(std::fabs(y)));
    }
    EXPECT_TRUE(finite);
    EXPECT_LE(peak, bound);
}

TEST(Design, EverySettingAtItsEdgesIsRefusedOrPlaysFiniteAndBounded)
{
    const auto scratch = std::make_unique<DesignScratch>();
    for (const NumericSetting& n : numeric_settings) {
        for (double value : probe_values(n)) {
            WahSettings s;
            if (n.field == &WahSettings::pedal) s.mode = WahMode::manual;
            if (n.field) {
                s.*(n.field) = value;
            } else {
                (n.high_end ? (s.*(n.ends)).high : (s.*(n.ends)).low) = value;
            }
            SCOPED_TRACE(testing::Message() << n.name << " = " << value);
            expect_refused_alike_or_finite_and_bounded(s, *scratch);
        }
    }
}

// The broadest Q the designer takes for a band at `hz` is just above this.
double broadest_q_at(double hz, double rate)
{
    return 2 * hz / rate;
}

// Several settings at their edges at once, where each one alone is fine: the sweep at
// the top of a low rate with the broadest Q its band allows, the sharpest Q at 20 Hz,
// the widest rate with the widest sweep, the loudest mix, the narrowest window at the
// top, the slowest and fastest smoothing together.
TEST(Design, SettingsAtSeveralEdgesAtOncePlayFiniteAndBounded)
{
    struct Case {
        const char* what;
        void (*change)(WahSettings&);
    };
    const Case cases[] = {
        {"8 kHz, toe just below Nyquist, Q at its limit",
         [](WahSettings& s) {
             s.sample_rate = 8000;
             s.high_hz = std::nextafter(4000.0, 0.0);
             s.q.high = broadest_q_at(s.high_hz, 8000);
         }},
        {"8 kHz, toe just below Nyquist, Q just above its limit",
         [](WahSettings& s) {
             s.sample_rate = 8000;
             s.high_hz = std::nextafter(4000.0, 0.0);
             s.q.high = std::nextafter(broadest_q_at(s.high_hz, 8000), inf);
         }},
        {"8 kHz, reversed, heel just below Nyquist with Q 1 % above its limit, toe at 20 Hz with Q 100",
         [](WahSettings& s) {
             s.sample_rate = 8000;
             s.low_hz = 3999;
             s.high_hz = 20;
             s.q = {1.01 * broadest_q_at(3999, 8000), 100};
             s.detector_high_hz = 3999;
         }},
        {"48 kHz, a fixed sweep just below Nyquist, Q just above its limit",
         [](WahSettings& s) {
             s.low_hz = s.high_hz = 23999;
             s.q.low = s.q.high = std::nextafter(broadest_q_at(23999, 48000), inf);
         }},
        {"384 kHz, 20 Hz with Q 100 to just below Nyquist with Q 1.2 x its limit",
         [](WahSettings& s) {
             s.sample_rate = 384000;
             s.low_hz = 20;
             s.high_hz = 191999;
             s.q = {100, 1.2 * broadest_q_at(191999, 384000)};
             s.detector_low_hz = 20;
             s.detector_high_hz = 191999;
         }},
        {"8 kHz, the loudest mix at Q 100 and +40 dB, 20 Hz to 3999 Hz",
         [](WahSettings& s) {
             s.sample_rate = 8000;
             s.low_hz = 20;
             s.high_hz = 3999;
             s.q = {100, 100};
             s.lowpass_gain = s.bandpass_gain = s.highpass_gain = {16, 16};
             s.output_gain_db = 40;
         }},
        {"the narrowest window at the top, the highest sensitivity, the widest detector",
         [](WahSettings& s) {
             s.floor_dbfs = 11.99;
             s.ceiling_dbfs = 12;
             s.sensitivity_db = 60;
             s.detector_low_hz = 20;
             s.detector_high_hz = 23999;
         }},
        {"384 kHz, the slowest attack and the fastest release",
         [](WahSettings& s) {
             s.sample_rate = 384000;
             s.attack_ms = 60000;
             s.release_ms = 1e-300;
         }},
    };
    const auto scratch = std::make_unique<DesignScratch>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WahSettings s;
        c.change(s);
        expect_refused_alike_or_finite_and_bounded(s, *scratch);
    }
}

// The header allows a sweep that falls as the pedal goes down: low_hz above high_hz.
TEST(Design, ReversedSweepFallsFromLowHzToHighHzThroughTheKernel)
{
    WahSettings s;
    s.low_hz = 2200;
    s.high_hz = 400;
    s.q = {6, 3};
    const WahDesign d = design(s);
    EXPECT_LT(d.fit_error_cents, 5.0);
    for (double control : {0.001, 0.5, 1.0}) {
        SCOPED_TRACE(control);
        const ImpulseResponse r = measure(held_at(d.block, control), s.sample_rate);
        const double got_hz = peak_hz(r);
        EXPECT_NEAR(got_hz / wanted_centre_hz(s, control), 1.0, 0.02);
        EXPECT_NEAR(r.gain(got_hz), 1.0, 0.01);
        const double edge = r.gain(got_hz) / std::sqrt(2.0);
        const double below = crossing_hz(r, got_hz, 1.0, edge),
                     above = crossing_hz(r, got_hz, 0.499 * s.sample_rate, edge);
        EXPECT_NEAR(got_hz / (above - below) / (s.q.low + (s.q.high - s.q.low) * control), 1.0, 0.10);
    }
    EXPECT_GT(block_centre_hz(d.block, s.sample_rate, 0.0), block_centre_hz(d.block, s.sample_rate, 1.0));
}

// The level against dry on guitar material, measured through the kernel on the demo's
// riff with the control value held at 0.25 to 1: each as level_against_dry_db() says
// within 2 dB (the riff's few notes are lines, not the smooth spectrum assumed, and a
// narrow band finds them or not), and with match_level set their mean at 0 dB (plus
// the trim) within 0.5 dB, whatever the sweep, Q and mix, and whatever the taper;
// without it the output gain is the setting's alone.
double rms_from(const std::vector<float>& x, std::size_t from)
{
    double sum = 0;
    for (std::size_t i = from; i < x.size(); ++i)
        sum += double(x[i]) * double(x[i]);
    return std::sqrt(sum / double(x.size() - from));
}

TEST(Level, MatchedDesignsAreAsLoudAsTheDryRiff)
{
    const std::vector<float> riff = wahwah::plucked_riff({48000, 0, 1, 0});
    struct Case {
        const char* what;
        void (*change)(WahSettings&);
    };
    const Case cases[] = {
        {"the defaults", [](WahSettings&) {}},
        {"a narrow resonance, Q 12 to 8",
         [](WahSettings& s) {
             s.q = {12, 8};
         }},
        {"broad, with low-pass below",
         [](WahSettings& s) {
             s.q = {1.5, 2};
             s.lowpass_gain = {0.5, 0.2};
         }},
        {"a sweep to 3.5 kHz with a trim of -3 dB",
         [](WahSettings& s) {
             s.low_hz = 250;
             s.high_hz = 3500;
             s.output_gain_db = -3;
         }},
        {"a sweep from 200 Hz",
         [](WahSettings& s) {
             s.low_hz = 200;
             s.high_hz = 1800;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WahSettings s;
        s.mode = WahMode::manual;
        c.change(s);
        const WahDesign plain = design(s);
        EXPECT_EQ(plain.block.output_gain, float(std::pow(10.0, s.output_gain_db / 20)));
        s.match_level = true;
        const WahDesign matched = design(s);
        // The taper only says where the pedal puts the control value: the block is the same.
        WahSettings tapered = s;
        tapered.taper.points = 3;
        tapered.taper.travel = {0, 0.5, 1};
        tapered.taper.position = {0, 0.3, 1};
        EXPECT_EQ(design(tapered).block.output_gain, matched.block.output_gain);
        const std::vector<float>& dry = riff;
        double sum = 0;
        int positions = 0;
        for (double control = 0.25; control <= 1.0; control += 0.125, ++positions) {
            WahState state{};
            const std::vector<float> wet = test::run_mono(kernel().mono(), held_at(matched.block, control), state, dry);
            const double measured = 20 * std::log10(rms_from(wet, 4800) / rms_from(dry, 4800));
            const double predicted = level_against_dry_db(matched.block, s.sample_rate, control);
            std::printf("  %-45s control %.3f  level %+6.2f dB, predicted %+6.2f dB\n", c.what, control, measured,
                        predicted);
            EXPECT_NEAR(measured, predicted, 2.0) << "control " << control;
            sum += measured;
        }
        EXPECT_NEAR(sum / positions, s.output_gain_db, 0.5);
    }
}

// The presets' voicing, measured through the kernel at 48 kHz: Q falls from heel to toe
// (classic's centre and Q are the published pedal's), the resonance peaks at the heel
// at least `heel_peak_db` over the dry sound (the references measure +18 to +27 dB;
// the classic pedal's published Q of 8 leaves +14 dB at the dry sound's level), and
// the engaged level on the demo riff (the bass riff an octave down for bass) is within
// 1.5 dB of dry from a quarter of the travel to the toe.
TEST(Voicing, PresetsFallInQPeakAtTheHeelAndStayLevelWithDry)
{
    const std::vector<float> riff = wahwah::plucked_riff({48000, 0, 1, 0});
    const std::vector<float> bass_riff = wahwah::plucked_riff({48000, -12, 3, 0});
    const std::pair<const char*, double> heel_peaks[] = {{"classic", 14}, {"wide", 18}, {"bass", 18}, {"funk", 18}};
    for (const auto& [name, heel_peak_db] : heel_peaks) {
        SCOPED_TRACE(name);
        WahSettings s = find_preset(name).settings;
        const WahDesign d = design(s);
        const std::vector<float>& dry = std::string(name) == "bass" ? bass_riff : riff;
        double previous_q = std::numeric_limits<double>::infinity();
        for (double travel = 0.0; travel <= 1.0; travel += 0.125) {
            const double control = std::max(0.001, taper_position(s.taper, travel));
            WahSettings bare = s;
            bare.lowpass_gain = {0, 0};
            bare.highpass_gain = {0, 0};
            bare.bandpass_gain = {1, 1};
            bare.match_level = false;
            const ImpulseResponse resonator = measure(held_at(design(bare).block, control), s.sample_rate);
            const double centre = peak_hz(resonator);
            const double edge = resonator.gain(centre) / std::sqrt(2.0);
            const double q = centre / (crossing_hz(resonator, centre, 0.499 * s.sample_rate, edge) -
                                       crossing_hz(resonator, centre, 1.0, edge));
            const ImpulseResponse shaped = measure(held_at(d.block, control), s.sample_rate);
            const double peak_db = 20 * std::log10(shaped.gain(peak_hz(shaped)));
            WahState state{};
            const std::vector<float> wet = test::run_mono(kernel().mono(), held_at(d.block, control), state, dry);
            const double level_db = 20 * std::log10(rms_from(wet, 4800) / rms_from(dry, 4800));
            std::printf(
                "  %-8s travel %.3f  centre %7.1f Hz  Q %5.2f  peak %+5.1f dB  level %+5.2f dB (predicted %+5.2f)\n",
                name, travel, centre, q, peak_db, level_db, level_against_dry_db(d.block, s.sample_rate, control));
            EXPECT_LT(q, previous_q) << "travel " << travel;
            previous_q = q;
            if (std::string(name) == "classic") {  // the published pedal: 450 x 2^(2.3 travel) Hz, Q 8 to 2
                EXPECT_NEAR(centre / (450 * std::pow(2.0, 2.3 * travel)), 1.0, 0.02) << "travel " << travel;
                EXPECT_NEAR(q / (8 - 6 * travel), 1.0, 0.05) << "travel " << travel;
            }
            if (travel == 0.0) {
                EXPECT_GE(peak_db, heel_peak_db);
            }
            if (travel >= 0.25) {
                EXPECT_NEAR(level_db, 0.0, 1.5) << "travel " << travel;
            }
        }
    }
}

TEST(Level, BypassIsLevelWithDryAndGainAddsItsDecibels)
{
    WahSettings s;
    WahCoefficients c = design(s).block;
    const double at_unity = level_against_dry_db(c, s.sample_rate, 0.5);
    c.output_gain = 2.0f;
    EXPECT_NEAR(level_against_dry_db(c, s.sample_rate, 0.5) - at_unity, 20 * std::log10(2.0), 1e-9);
    c.bypass = 1;
    EXPECT_EQ(level_against_dry_db(c, s.sample_rate, 0.5), 0.0);
}

TEST(Design, UnknownPresetNamesTheKnownOnes)
{
    try {
        find_preset("cocked");
        ADD_FAILURE() << "found";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("cocked"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("classic"), std::string::npos);
    }
}

}  // namespace
}  // namespace wahkern
