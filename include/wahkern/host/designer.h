// Coefficient design: turns what a player sets (sweep range, Q, mix, sensitivity,
// attack and release times) into the kernel's coefficient blocks.
//
// All design arithmetic is in double precision; the result is a plain block the host
// copies to wherever its audio thread reads it. The designer refuses settings that
// cannot work (DesignError, naming the setting) instead of handing the kernel a block
// that would misbehave, and never clamps silently: each setting's range is given
// beside it below, and every block it returns holds only finite numbers.
//
// Conventions used throughout:
//   - the control value runs from 0 (heel, or silence in auto mode) to 1 (toe, or the
//     envelope at its ceiling); the centre frequency moves exponentially between
//     `low_hz` and `high_hz` over that range, so equal pedal travel is equal musical
//     interval;
//   - gains of the low-, band- and high-pass parts are linear, 1 being unity (the
//     band-pass part is peak-normalised: gain 1 means 0 dB at the resonance);
//   - levels are in dB relative to digital full scale (dBFS), times in milliseconds.
#pragma once

#include <wahkern/host/pedal_taper.h>
#include <wahkern/wah_blocks.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wahkern {

// A setting that cannot work. what() names the setting and its value, e.g.
// "high_hz = 30000 Hz: must be below half the sample rate (24000 Hz)"; a sweep end
// within a hair of half the sample rate, where the resonance has no finite
// coefficients, is refused the same way. A combination that passed every check yet
// left a word of the block infinite or NaN (the checks are meant to leave none) is
// refused as setting "settings", value NaN.
class DesignError : public std::invalid_argument {
public:
    DesignError(std::string setting, double value, const std::string& message);
    const std::string& setting() const { return setting_; }
    double value() const { return value_; }

private:
    std::string setting_;
    double value_;
};

enum class WahMode {
    automatic,  // the player's level (the envelope) moves the wah
    manual,     // the host moves it through `pedal`
};

// Values at the two ends of the sweep: `low` at control value 0, `high` at 1.
// The kernel interpolates linearly between them along the control value.
struct SweepEnds {
    double low;
    double high;
};

struct WahSettings {
    double sample_rate = 48000.0;  // Hz, 8 kHz to 384 kHz

    // Every frequency below, the sweep's and the detector's, lies from 20 Hz (the
    // bottom of the audible band) to below half the sample rate.

    // The sweep.
    double low_hz = 400.0;    // centre frequency at control value 0
    double high_hz = 2200.0;  // centre frequency at control value 1 (may be below low_hz: a reversed sweep)
    // Quality factor of the resonance (centre / bandwidth in Hz) at each end: 0.1 to 100,
    // and above 2 x centre / sample_rate, below which the band would pass half the
    // sample rate.
    SweepEnds q{3.0, 6.0};

    // Mix of the resonator's three responses, linear gain, 0 to 16 each (all zero is
    // silence).
    SweepEnds lowpass_gain{0.0, 0.0};
    SweepEnds bandpass_gain{1.0, 1.0};
    SweepEnds highpass_gain{0.0, 0.0};
    double output_gain_db = 0.0;  // -120 to +40 dB
    // Level: when set, the design adds to output_gain_db the gain that makes the engaged
    // sound as loud as the dry sound on guitar material: level_against_dry_db() is 0 dB
    // on average (in dB) over control values from 0.25 to 1 (the taper does not enter:
    // the block is the same whatever it is). output_gain_db is then a trim on top.
    bool match_level = false;
    bool bypass = false;

    // What moves the wah.
    WahMode mode = WahMode::automatic;
    double pedal = 0.5;  // manual mode: the pedal's travel, 0 (heel) to 1 (toe)
    // From travel to the kernel's manual position (<wahkern/host/pedal_taper.h>); the
    // identity unless set. The block's manual_position is taper_position(taper, pedal),
    // and a host that moves the pedal between designs maps travel through it too.
    PedalTaper taper;

    // Envelope follower (auto mode): the detector band-passes the input to the
    // guitar's range, multiplies it by the sensitivity, and maps its level from
    // `floor_dbfs` (control value 0) to `ceiling_dbfs` (control value 1).
    double sensitivity_db = 0.0;       // -40 to +60 dB
    double floor_dbfs = -50.0;         // -140 to +12 dBFS
    double ceiling_dbfs = -12.0;       // -140 to +12 dBFS, at least 0.01 dB above the floor
    double detector_low_hz = 80.0;     // detector band, lower corner
    double detector_high_hz = 1500.0;  // detector band, upper corner (above the lower)

    // Smoothing of the control value, in both modes: the 10-90 % rise of a step up
    // (attack) and the 90-10 % fall of a step down (release); above 0, at most a minute
    // (60000 ms). A rise faster than 0.8 samples is a jump.
    double attack_ms = 15.0;
    double release_ms = 150.0;

    // Stereo only: the right channel's share of the detector input, 0 (left alone)
    // to 1 (right alone).
    double detector_mix = 0.5;
};

// A designed block and what the design achieved.
struct WahDesign {
    WahSettings settings;        // what was asked for, as validated
    WahCoefficients block{};     // the mono coefficient block
    double fit_error_cents = 0;  // worst error of the tuning curve over the sweep, in cents

    // The same design as a stereo block, with settings.detector_mix.
    WahStereoCoefficients stereo_block() const;
};

// Designs the coefficient block for `settings`. Throws DesignError for settings that
// cannot work. Not for the audio thread: it allocates.
WahDesign design(const WahSettings& settings);

// Working memory of the tuning fit (about 72 kB), for design_into. Keep one with each
// effect instance, allocated before the audio thread needs it, rather than on an audio
// thread's stack.
struct DesignScratch {
    static constexpr int kFitPoints = 1001;  // control values the tuning curve is fitted at
    double matrix[kFitPoints][6];            // weighted powers of the control value
    double rhs[kFitPoints];                  // weighted tuning values
    double wanted_tuning[kFitPoints];        // the wanted tuning value at each, for the fit's check,
    double angle_per_radian[kFitPoints];     // and 1 / (pi x wanted centre / rate)
};

// The same design as design(), for a host's audio thread: allocates nothing, takes no
// lock and throws nothing. Returns false, leaving `block` as it was, for settings that
// design() would refuse. Its time is measured in docs/PERFORMANCE.md ("Design time"):
// cheap enough for a plugin's run() when a setting changed, not something to repeat
// every block.
bool design_into(const WahSettings& settings, WahCoefficients& block, DesignScratch& scratch) noexcept;

// The centre frequency the settings ask for at control value `control` (exponential
// between low_hz and high_hz).
double wanted_centre_hz(const WahSettings& settings, double control);

// The centre frequency a coefficient block gives at `control`, evaluated the way the
// kernel evaluates its tuning curve.
double block_centre_hz(const WahCoefficients& block, double sample_rate, double control);

// The filter's magnitude response (linear) at `frequency_hz` with the control value
// held at `control`, from the block's fields as the kernel interpolates them; includes
// the output gain (or 1 in bypass). This is the analytic response of the designed
// filter: what plots draw and what measurements are held to.
double magnitude_response(const WahCoefficients& block, double sample_rate, double control, double frequency_hz);

// The level of the engaged sound against the dry sound on guitar material, in dB, with
// the control value held at `control`: the filter's power gain, output gain included
// (0 dB in bypass), averaged over the spectrum of guitar material from 50 Hz to
// 12.8 kHz (or 0.45 of the rate), in sixth octaves.
//
// The spectrum assumed is the long-term one of bright, picked playing, measured in third
// octaves on the project's demo riff (plucked strings): power per octave falling 12 dB
// per octave below 150 Hz, rising 2 dB per octave from there to 2.5 kHz and falling 2 dB
// per octave above. Weighted by octaves, not by hertz, because that is how a guitar's
// energy and the ear spread. It is brighter than a dark neck pickup: on a duller source
// the toe of a sweep comes out quieter against the heel than this says (on the tests'
// plucked notes, whose partials fall steeply, by up to 10 dB at 2 kHz).
double level_against_dry_db(const WahCoefficients& block, double sample_rate, double control);

// Smoother pole for a 10-90 % rise time of `samples` samples of the kernel's four
// identical one-pole stages, on their exact step response. Rounded to single precision,
// as a block stores it, it is the pole that a bisection on the rise time to the last
// bit of a double gives. Rise times not above the fastest possible (0.8 samples), and
// NaN, give 0: an immediate jump.
double smoother_pole_for_rise(double samples);

// The 10-90 % rise time, in samples, of the four-stage smoother with pole `pole`:
// infinity for a pole of 1 or more (the smoother never moves), NaN for a negative or
// NaN pole.
double smoother_rise_samples(double pole);

// Named presets: the settings at 48 kHz; set sample_rate before designing.
struct Preset {
    std::string name;
    std::string description;
    WahSettings settings;
};
const std::vector<Preset>& presets();

// The preset called `name`; throws std::invalid_argument naming the known ones when
// there is none.
const Preset& find_preset(std::string_view name);

}  // namespace wahkern
