#include <wahkern/host/designer.h>

#include "response.h"
#include "tuning_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace wahkern {
namespace {

using response::kPi;

// ---------------------------------------------------------------------------------
// Refusing settings that cannot work.

std::string format_value(double value)
{
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

[[noreturn]] void refuse(const char* setting, double value, const char* unit, const std::string& why)
{
    throw DesignError(setting, value, std::string(setting) + " = " + format_value(value) + unit + ": " + why);
}

// Where a refusal goes: design() throws it, design_into() only notes that there was
// one (and never builds its message, which would allocate).
class Checker {
public:
    explicit Checker(bool throwing) : throwing_(throwing) {}
    bool passed() const { return passed_; }

    // `why` makes the reason's text; it is called only when throwing.
    template <typename Why> void refuse(const char* setting, double value, const char* unit, Why&& why)
    {
        if (throwing_) wahkern::refuse(setting, value, unit, why());
        passed_ = false;
    }

private:
    bool throwing_;
    bool passed_ = true;
};

void require_finite(Checker& c, const char* setting, double value, const char* unit)
{
    if (!std::isfinite(value)) {
        c.refuse(setting, value, unit, [] { return std::string("must be a finite number"); });
    }
}

void require_range(Checker& c, const char* setting, double value, const char* unit, double low, double high)
{
    require_finite(c, setting, value, unit);
    if (value < low || value > high) {
        c.refuse(setting, value, unit,
                 [&] { return "must be between " + format_value(low) + " and " + format_value(high); });
    }
}

void require_positive(Checker& c, const char* setting, double value, const char* unit)
{
    require_finite(c, setting, value, unit);
    if (!(value > 0)) {
        c.refuse(setting, value, unit, [] { return std::string("must be greater than zero"); });
    }
}

// The lowest frequency a setting may name: the bottom of the audible band. Below it a
// sweep is inaudible, and towards zero the tuning fit's weights (the pitch sensitivity
// of each point) grow without bound until the block holds no finite number.
constexpr double kLowestHz = 20;

void require_audio_frequency(Checker& c, const char* setting, double value, double sample_rate)
{
    require_finite(c, setting, value, " Hz");
    if (!(value >= kLowestHz)) {
        c.refuse(setting, value, " Hz",
                 [] { return "must be at least " + format_value(kLowestHz) + " Hz, the bottom of the audible band"; });
    }
    if (value >= sample_rate / 2) {
        c.refuse(setting, value, " Hz",
                 [&] { return "must be below half the sample rate (" + format_value(sample_rate / 2) + " Hz)"; });
    }
}

// A Q whose band (centre / Q wide) could not fit below half the sample rate has no
// digital resonance to match: the smallest Q the bilinear mapping reaches at a centre
// f is 2 f / rate, where the prototype's Q has fallen to zero.
void require_realisable_q(Checker& c, const char* setting, double q, double centre_hz, double sample_rate)
{
    const double lowest = 2 * centre_hz / sample_rate;
    if (std::isfinite(q) && std::isfinite(lowest) && !(q > lowest)) {
        c.refuse(setting, q, "", [&] {
            return "too broad for a resonance at " + format_value(centre_hz) + " Hz at a sample rate of " +
                   format_value(sample_rate) + " Hz (its band would pass half the sample rate): must be above " +
                   format_value(lowest);
        });
    }
}

// The bilinear mapping squeezes the resonance's bandwidth as it nears Nyquist, so a
// prototype Q straight from the setting would come out sharper than asked for (by a
// few per cent at 3.5 kHz and 44.1 kHz). This finds the prototype Q whose band edges,
// mapped to audio frequencies, give the wanted Q = centre / bandwidth in Hz.
double prototype_q(double wanted_q, double centre_hz, double sample_rate)
{
    const double omega = std::tan(kPi * centre_hz / sample_rate);
    auto digital_q = [&](double q) {
        const double half = 1 / (2 * q), root = std::sqrt(1 + half * half);
        const double lower = std::atan(omega * (root - half)), upper = std::atan(omega * (root + half));
        return std::atan(omega) / (upper - lower);
    };
    double q = wanted_q;
    for (int i = 0; i < 50; ++i) {
        const double next = q * wanted_q / digital_q(q);
        if (std::fabs(next - q) <= 1e-12 * q) return next;
        q = next;
    }
    return q;
}

// The block's resonance word for a Q at a centre: the prototype Q at the kernel's scale
// (its filter has gain 16 x share, so the word is a sixteenth).
float resonance_word(double wanted_q, double centre_hz, double sample_rate)
{
    return float(prototype_q(wanted_q, centre_hz, sample_rate) / 16);
}

// Within a hair of half the sample rate, tan(pi f / rate) is of the order of 1e16 and
// the band edges the Q search maps back coincide, so the resonance word comes out NaN.
// How close is too close depends on the Q and the rate, so the word itself is the test.
// Returns the word, which the design then uses.
float require_finite_resonance(Checker& c, const char* setting, double centre_hz, double q, double sample_rate)
{
    const float word = resonance_word(q, centre_hz, sample_rate);
    if (!std::isfinite(word)) {
        c.refuse(setting, centre_hz, " Hz", [&] {
            return "within " + format_value(sample_rate / 2 - centre_hz) + " Hz of half the sample rate (" +
                   format_value(sample_rate / 2) + " Hz): too close for a resonance of Q " + format_value(q) +
                   " to have finite coefficients";
        });
    }
    return word;
}

// A taper is a curve from heel to toe that never turns back (<wahkern/host/pedal_taper.h>).
void validate_taper(const PedalTaper& t, Checker& c)
{
    if (t.is_identity()) return;
    if (t.points < 2 || t.points > PedalTaper::kMaxPoints) {
        c.refuse("taper.points", t.points, "",
                 [] { return "must be 0 (no taper) or from 2 to " + std::to_string(PedalTaper::kMaxPoints); });
        return;
    }
    // The names outlive the refusal only as far as the message, which copies them.
    char travel_name[32];
    char position_name[32];
    for (int i = 0; i < t.points; ++i) {
        std::snprintf(travel_name, sizeof travel_name, "taper.travel[%d]", i);
        std::snprintf(position_name, sizeof position_name, "taper.position[%d]", i);
        require_range(c, travel_name, t.travel[i], "", 0.0, 1.0);
        require_range(c, position_name, t.position[i], "", 0.0, 1.0);
        if (i == 0 && t.travel[0] != 0.0) {
            c.refuse(travel_name, t.travel[0], "",
                     [] { return std::string("must be 0: the curve starts at the heel"); });
        }
        if (i == t.points - 1 && t.travel[i] != 1.0) {
            c.refuse(travel_name, t.travel[i], "", [] { return std::string("must be 1: the curve ends at the toe"); });
        }
        if (i > 0 && !(t.travel[i] > t.travel[i - 1])) {
            c.refuse(travel_name, t.travel[i], "", [&] {
                return "must be above taper.travel[" + std::to_string(i - 1) + "] (" + format_value(t.travel[i - 1]) +
                       ")";
            });
        }
        if (i > 0 && !(t.position[i] >= t.position[i - 1])) {
            c.refuse(position_name, t.position[i], "", [&] {
                return "must not be below taper.position[" + std::to_string(i - 1) + "] (" +
                       format_value(t.position[i - 1]) + "): the curve never turns back";
            });
        }
    }
}

// The resonance words of the two ends, which the checks find on the way (the Q search
// is the one costly step of them).
struct ResonanceWords {
    float low = 0, high = 0;
};

// Runs every check of `s` through `c`; with a throwing checker the first refusal throws.
// The ranges are the ones <wahkern/host/designer.h> gives for each setting. Returns the
// resonance words, meaningful when every check passed.
ResonanceWords validate(const WahSettings& s, Checker& c)
{
    ResonanceWords resonance;
    require_range(c, "sample_rate", s.sample_rate, " Hz", 8000.0, 384000.0);
    require_audio_frequency(c, "low_hz", s.low_hz, s.sample_rate);
    require_audio_frequency(c, "high_hz", s.high_hz, s.sample_rate);
    // Past a Q of 100 the resonance rings for seconds and its peak towers over the rest:
    // a typing mistake, not a wah. Below 0.1 the band spans the whole guitar and more.
    require_range(c, "q.low", s.q.low, "", 0.1, 100.0);
    require_range(c, "q.high", s.q.high, "", 0.1, 100.0);
    require_realisable_q(c, "q.low", s.q.low, s.low_hz, s.sample_rate);
    require_realisable_q(c, "q.high", s.q.high, s.high_hz, s.sample_rate);
    if (c.passed()) {  // the Q search needs settings already in range
        resonance.low = require_finite_resonance(c, "low_hz", s.low_hz, s.q.low, s.sample_rate);
        resonance.high = require_finite_resonance(c, "high_hz", s.high_hz, s.q.high, s.sample_rate);
    }
    const std::pair<const char*, double> gains[] = {
        {"lowpass_gain.low", s.lowpass_gain.low},   {"lowpass_gain.high", s.lowpass_gain.high},
        {"bandpass_gain.low", s.bandpass_gain.low}, {"bandpass_gain.high", s.bandpass_gain.high},
        {"highpass_gain.low", s.highpass_gain.low}, {"highpass_gain.high", s.highpass_gain.high},
    };
    for (const auto& [setting, value] : gains) {
        require_range(c, setting, value, "", 0.0, 16.0);
    }
    require_range(c, "output_gain_db", s.output_gain_db, " dB", -120.0, 40.0);
    require_range(c, "pedal", s.pedal, "", 0.0, 1.0);
    validate_taper(s.taper, c);
    require_range(c, "sensitivity_db", s.sensitivity_db, " dB", -40.0, 60.0);
    require_range(c, "floor_dbfs", s.floor_dbfs, " dBFS", -140.0, 12.0);
    require_range(c, "ceiling_dbfs", s.ceiling_dbfs, " dBFS", -140.0, 12.0);
    // A narrower window would leave the two levels the same single-precision number,
    // and the envelope's gain 1 / (ceiling - floor) infinite.
    constexpr double kNarrowestWindowDb = 0.01;
    if (!(s.ceiling_dbfs - s.floor_dbfs >= kNarrowestWindowDb)) {
        c.refuse("ceiling_dbfs", s.ceiling_dbfs, " dBFS", [&] {
            return "must be at least " + format_value(kNarrowestWindowDb) + " dB above floor_dbfs (" +
                   format_value(s.floor_dbfs) + " dBFS)";
        });
    }
    require_audio_frequency(c, "detector_low_hz", s.detector_low_hz, s.sample_rate);
    require_audio_frequency(c, "detector_high_hz", s.detector_high_hz, s.sample_rate);
    if (!(s.detector_high_hz > s.detector_low_hz)) {
        c.refuse("detector_high_hz", s.detector_high_hz, " Hz",
                 [&] { return "must be above detector_low_hz (" + format_value(s.detector_low_hz) + " Hz)"; });
    }
    require_positive(c, "attack_ms", s.attack_ms, " ms");
    require_positive(c, "release_ms", s.release_ms, " ms");
    // A smoother slower than a minute is a mistake, and its pole would round to 1.
    require_range(c, "attack_ms", s.attack_ms, " ms", 0.0, 60000.0);
    require_range(c, "release_ms", s.release_ms, " ms", 0.0, 60000.0);
    require_range(c, "detector_mix", s.detector_mix, "", 0.0, 1.0);
    return resonance;
}

// ---------------------------------------------------------------------------------
// Control path.

// A gain as the kernel takes it: 2^shift (a shift count, at most 31) times the rest.
// The shift takes the largest power of two not above the gain, which leaves the rest in
// [1, 2); a gain below 2 is all rest (a cut stays in the rest alone), and so is what a
// shift of 31 cannot take.
struct PowerOfTwoSplit {
    int shift;
    double rest;
};

PowerOfTwoSplit split_power_of_two(double gain)
{
    int shift = 0;
    if (gain >= 2) shift = std::min(31, int(std::floor(std::log2(gain))));
    return {shift, gain / std::ldexp(1.0, shift)};
}

// Detector: a band-pass made of a first-order high-pass at the lower corner and a
// first-order low-pass at the upper one (bilinear, corners prewarped), scaled by the
// sensitivity. The kernel doubles its section's sum, so every coefficient is stored at
// half its value, the feedback ones as they are subtracted.
void design_detector(const WahSettings& s, WahCoefficients& c)
{
    const double kl = std::tan(kPi * s.detector_low_hz / s.sample_rate);
    const double kh = std::tan(kPi * s.detector_high_hz / s.sample_rate);
    const double a0 = (1 + kl) * (1 + kh);
    const double a1 = ((1 + kl) * (kh - 1) + (kl - 1) * (1 + kh)) / a0;
    const double a2 = ((kl - 1) * (kh - 1)) / a0;
    const double b0 = kh / a0;  // numerator kh (1 - z^-2)

    // Sensitivity as the kernel's detector shift times a remainder folded into the
    // feedforward weights.
    const PowerOfTwoSplit sensitivity = split_power_of_two(std::pow(10.0, s.sensitivity_db / 20));
    c.det_b0 = float(0.5 * b0 * sensitivity.rest);
    c.det_b1 = 0.0f;
    c.det_b2 = float(-0.5 * b0 * sensitivity.rest);
    c.det_a1 = float(0.5 * a1);
    c.det_a2 = float(0.5 * a2);
    c.det_shift = sensitivity.shift;
}

// Envelope window: sens_gain * 2^sens_shift = 1 / (ceiling - floor), so that the target
// runs from 0 at the floor to 1 at the ceiling.
void design_envelope(const WahSettings& s, WahCoefficients& c)
{
    c.env_floor = float(std::pow(10.0, s.floor_dbfs / 20));
    c.env_ceiling = float(std::pow(10.0, s.ceiling_dbfs / 20));
    const PowerOfTwoSplit window = split_power_of_two(1.0 / (double(c.env_ceiling) - double(c.env_floor)));
    c.sens_gain = float(window.rest);
    c.sens_shift = window.shift;
}

}  // namespace

DesignError::DesignError(std::string setting, double value, const std::string& message)
    : std::invalid_argument(message), setting_(std::move(setting)), value_(value)
{
}

WahStereoCoefficients WahDesign::stereo_block() const
{
    WahStereoCoefficients s{};
    s.detector_mix = float(settings.detector_mix);
    s.shared = block;
    return s;
}

namespace {

// The filter's level against the dry sound on guitar material (response::GuitarSpectrum),
// in dB, averaged over control values from a quarter to the toe: seven of them. Not
// through the taper, so that the block stays the same whatever the taper (a taper only
// says where the pedal puts the control value). `c` needs its tuning and shape fields.
double mean_level_db(const WahSettings& s, const WahCoefficients& c)
{
    constexpr int kPositions = 7;
    const response::GuitarSpectrum guitar(s.sample_rate);
    double sum = 0;
    for (int i = 0; i < kPositions; ++i)
        sum += guitar.filter_level_db(c, 0.25 + 0.75 * i / (kPositions - 1));
    return sum / kPositions;
}

// The block for settings that passed validation, with the resonance words validation
// found; returns the tuning fit's worst error in cents. Allocates nothing.
double design_block(const WahSettings& settings, const ResonanceWords& resonance, WahCoefficients& c,
                    DesignScratch& scratch) noexcept
{
    design_detector(settings, c);
    design_envelope(settings, c);
    c.auto_mode = settings.mode == WahMode::automatic ? 1 : 0;
    c.manual_position = float(taper_position(settings.taper, settings.pedal));
    c.attack_coef = float(smoother_pole_for_rise(settings.attack_ms * 1e-3 * settings.sample_rate));
    c.release_coef = float(smoother_pole_for_rise(settings.release_ms * 1e-3 * settings.sample_rate));

    const double fit_error_cents = tuning::fit(settings, c, scratch);

    // Shares: the kernel's filter has gain 16 x share, so unity is 1/16.
    c.lowpass_mix_min = float(settings.lowpass_gain.low / 16);
    c.lowpass_mix_max = float(settings.lowpass_gain.high / 16);
    c.bandpass_mix_min = float(settings.bandpass_gain.low / 16);
    c.bandpass_mix_max = float(settings.bandpass_gain.high / 16);
    c.highpass_mix_min = float(settings.highpass_gain.low / 16);
    c.highpass_mix_max = float(settings.highpass_gain.high / 16);
    c.resonance_min = resonance.low;
    c.resonance_max = resonance.high;
    const double match_db = settings.match_level ? -mean_level_db(settings, c) : 0.0;
    c.output_gain = float(std::pow(10.0, (settings.output_gain_db + match_db) / 20));
    c.bypass = settings.bypass ? 1 : 0;
    return fit_error_cents;
}

// The first float word of `c` that is not a finite number, or nullptr. The checks of
// validate() are meant to leave none; this is the last line behind them, so that no
// block with an infinity or a NaN ever reaches a kernel.
const char* first_non_finite_word(const WahCoefficients& c)
{
    const std::pair<const char*, float> words[] = {
        {"det_b2", c.det_b2},
        {"det_b0", c.det_b0},
        {"det_b1", c.det_b1},
        {"det_a2", c.det_a2},
        {"det_a1", c.det_a1},
        {"env_ceiling", c.env_ceiling},
        {"env_floor", c.env_floor},
        {"sens_gain", c.sens_gain},
        {"manual_position", c.manual_position},
        {"attack_coef", c.attack_coef},
        {"release_coef", c.release_coef},
        {"tune_c5", c.tune_c5},
        {"tune_c4", c.tune_c4},
        {"tune_c3", c.tune_c3},
        {"tune_c2", c.tune_c2},
        {"tune_c1", c.tune_c1},
        {"tune_scale", c.tune_scale},
        {"tune_offset", c.tune_offset},
        {"lowpass_mix_min", c.lowpass_mix_min},
        {"lowpass_mix_max", c.lowpass_mix_max},
        {"bandpass_mix_min", c.bandpass_mix_min},
        {"bandpass_mix_max", c.bandpass_mix_max},
        {"highpass_mix_min", c.highpass_mix_min},
        {"highpass_mix_max", c.highpass_mix_max},
        {"resonance_min", c.resonance_min},
        {"resonance_max", c.resonance_max},
        {"output_gain", c.output_gain},
    };
    for (const auto& [name, value] : words) {
        if (!std::isfinite(value)) return name;
    }
    return nullptr;
}

}  // namespace

WahDesign design(const WahSettings& settings)
{
    Checker throwing(true);
    const ResonanceWords resonance = validate(settings, throwing);
    WahDesign d;
    d.settings = settings;
    const std::unique_ptr<DesignScratch> scratch(new DesignScratch);  // working memory: no need to clear it
    d.fit_error_cents = design_block(settings, resonance, d.block, *scratch);
    if (const char* word = first_non_finite_word(d.block)) {
        throw DesignError("settings", std::numeric_limits<double>::quiet_NaN(),
                          std::string("these settings give no finite ") + word + " in the coefficient block");
    }
    return d;
}

bool design_into(const WahSettings& settings, WahCoefficients& block, DesignScratch& scratch) noexcept
{
    Checker quiet(false);
    const ResonanceWords resonance = validate(settings, quiet);
    if (!quiet.passed()) return false;
    WahCoefficients designed{};
    design_block(settings, resonance, designed, scratch);
    if (first_non_finite_word(designed)) return false;
    block = designed;
    return true;
}

// ---------------------------------------------------------------------------------
// Presets.

const std::vector<Preset>& presets()
{
    static const std::vector<Preset> list = [] {
        std::vector<Preset> p;

        // Voiced from measured pedals: Q falls from heel to toe, the resonance peaks well
        // above the dry sound at the heel, and match_level keeps the engaged sound as
        // loud as the dry one from a quarter of the travel to the toe (the band-pass
        // gain falls towards the toe as the band widens). Every gain below is relative;
        // match_level sets the level, and each trim (a control port holds it exactly) is
        // what levels the preset on the demo riff.

        // The classic inductor pedal as published (three pedal angles): centre
        // 450 x 2^(2.3 travel) Hz, Q 8 falling to 2; a little high-pass beside the
        // band-pass, as the circuit's zero at DC alone leaves it (share = band-pass x
        // tan(pi f / rate) / Q at each end).
        WahSettings classic;
        classic.low_hz = 450;
        classic.high_hz = 2216;
        classic.q = {8.0, 2.0};
        classic.lowpass_gain = {0.0, 0.0};
        classic.bandpass_gain = {2.39, 1.0};
        classic.highpass_gain = {0.0088, 0.073};
        classic.match_level = true;
        classic.mode = WahMode::manual;
        classic.pedal = 0.5;
        classic.attack_ms = 12;
        classic.release_ms = 12;
        p.push_back({"classic", "classic inductor pedal, 450 Hz to 2.2 kHz, Q 8 falling to 2, level with dry (pedal)",
                     classic});

        // A wide-range pedal with a sharp heel, as circuit models of high-gain wahs
        // measure (Q about 20 at the heel, 3 at the toe).
        WahSettings wide;
        wide.low_hz = 250;
        wide.high_hz = 3500;
        wide.q = {20.0, 3.0};
        wide.lowpass_gain = {0.0, 0.0};
        wide.bandpass_gain = {4.0, 1.0};
        wide.highpass_gain = {0.0033, 0.078};
        wide.match_level = true;
        wide.output_gain_db = -0.875;  // the trim that levels it on the demo riff
        wide.mode = WahMode::manual;
        wide.attack_ms = 20;
        wide.release_ms = 20;
        p.push_back({"wide", "wide sweep, 250 Hz to 3.5 kHz, Q 20 falling to 3, level with dry (pedal)", wide});

        // Low enough for bass guitar; a low-pass share keeps the fundamental underneath.
        WahSettings bass;
        bass.low_hz = 120;
        bass.high_hz = 1000;
        bass.q = {8.0, 3.0};
        bass.lowpass_gain = {1.0, 0.3};
        bass.bandpass_gain = {3.0, 1.0};
        bass.highpass_gain = {0.003, 0.022};
        bass.match_level = true;
        bass.output_gain_db = 2.0;  // a bass line holds less above 150 Hz than guitar: the trim on the bass riff
        bass.mode = WahMode::manual;
        bass.detector_low_hz = 40;
        bass.detector_high_hz = 800;
        bass.attack_ms = 20;
        bass.release_ms = 60;
        p.push_back({"bass",
                     "bass-range sweep, 120 Hz to 1 kHz, Q 8 falling to 3, low end kept, level with dry (pedal)",
                     bass});

        // The pick opens the filter, the note's decay closes it.
        WahSettings funk;
        funk.low_hz = 300;
        funk.high_hz = 2500;
        funk.q = {20.0, 4.0};
        funk.lowpass_gain = {0.0, 0.0};
        funk.bandpass_gain = {3.5, 1.0};
        funk.highpass_gain = {0.0034, 0.041};
        funk.match_level = true;
        funk.output_gain_db = -1.125;  // the trim that levels it on the demo riff
        funk.mode = WahMode::automatic;
        funk.sensitivity_db = 6;
        funk.floor_dbfs = -40;
        funk.ceiling_dbfs = -10;
        funk.attack_ms = 8;
        funk.release_ms = 180;
        p.push_back({"funk",
                     "envelope-driven funk, 300 Hz to 2.5 kHz, Q 20 falling to 4, fast attack, slow release, level "
                     "with dry (auto)",
                     funk});
        return p;
    }();
    return list;
}

const Preset& find_preset(std::string_view name)
{
    std::string known;
    for (const auto& p : presets()) {
        if (p.name == name) return p;
        known += (known.empty() ? "" : ", ") + p.name;
    }
    throw std::invalid_argument("unknown preset '" + std::string(name) + "' (known: " + known + ")");
}

}  // namespace wahkern
