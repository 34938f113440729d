// The wah plugins' ports: one table read by the plugin (to clamp what a host sends)
// and by the Turtle writer (to declare it), so that the declared ranges and the
// enforced ones cannot drift apart.
//
// Both plugins have the same control inputs in the same order after their audio ports;
// the stereo one adds `detector_mix`. Then comes one control output, the wah's position
// (the kernel's control value) after each run, for a host to show. Last come the MIDI
// input (an atom sequence) and the number of the controller on it that moves the pedal:
// ports added after the first release go at the end, so that the earlier ports keep
// their indices in saved sessions.
//
// The voicing chooses one of the designer's presets as the starting point: what the
// controls do not set (the mix of the resonator's low-, band- and high-pass parts, the
// detector's band, the envelope's floor and ceiling) comes from it.
#pragma once

#include <cstdint>

namespace wahkern::lv2 {

inline constexpr const char* kMonoUri = "urn:wahkern:wah-mono";
inline constexpr const char* kStereoUri = "urn:wahkern:wah-stereo";

// At most this many voicings (the designer's presets, in its order) are offered.
inline constexpr int kMaxVoicings = 8;

enum class Unit { none, hz, db, ms, coefficient };

enum class Kind {
    continuous,   // a number in [minimum, maximum]
    logarithmic,  // the same, best shown on a logarithmic scale
    enumeration,  // an integer choosing one of the labels
    toggle,       // 0 off or 1 on (declared as the choice Off / On: see the Turtle writer)
    integer,      // a whole number in [minimum, maximum]
};

// The control ports belong to no port group: GStreamer's LV2 wrapper takes every port
// with a pg:group as an audio channel of its pads, so grouped controls would make the
// plugins unusable there (docs/LV2.md says what generic UIs lose).

// The control inputs, in port order.
enum Control : std::uint32_t {
    kEnabled,      // lv2:enabled: 1 processes, 0 passes the input through (bypass), crossfaded
    kVoicing,      // preset the controls start from
    kMode,         // 0 auto (the playing level moves the wah), 1 manual (the pedal does)
    kPedal,        // manual mode: 0 heel to 1 toe
    kLowHz,        // centre frequency at the heel
    kHighHz,       // centre frequency at the toe
    kQHeel,        // resonance Q at the heel
    kQToe,         // resonance Q at the toe
    kSensitivity,  // auto mode: gain of the playing level before the envelope, dB
    kAttack,       // 10-90 % rise time of the sweep, ms
    kRelease,      // 90-10 % fall time of the sweep, ms
    kLevel,        // output level, dB
    kDetectorMix,  // stereo only: the right channel's share of the envelope
    kControlCount
};

struct ControlPort {
    const char* symbol;
    const char* name;
    const char* comment;
    Kind kind;
    Unit unit;
    float minimum;
    float maximum;
};

// Defaults are not here: they are the first voicing's values (see the Turtle writer).
inline constexpr ControlPort kControls[kControlCount] = {
    {"enabled", "Enabled", "Processing on; off passes the input through unchanged (both ways with a short crossfade)",
     Kind::toggle, Unit::none, 0, 1},
    {"voicing", "Voicing", "Preset the filter's tone and the envelope's range start from", Kind::enumeration,
     Unit::none, 0, kMaxVoicings - 1},
    {"mode", "Mode", "Auto: the playing level moves the wah; manual: the pedal does", Kind::enumeration, Unit::none, 0,
     1},
    {"pedal", "Pedal", "Pedal position in manual mode, heel (0) to toe (1)", Kind::continuous, Unit::coefficient, 0, 1},
    {"low_hz", "Heel frequency", "Centre frequency of the resonance at the heel", Kind::logarithmic, Unit::hz, 60,
     2000},
    {"high_hz", "Toe frequency", "Centre frequency of the resonance at the toe", Kind::logarithmic, Unit::hz, 300,
     6000},
    {"q_heel", "Heel Q", "Sharpness of the resonance at the heel (centre over bandwidth)", Kind::logarithmic,
     Unit::none, 0.5f, 20},
    {"q_toe", "Toe Q", "Sharpness of the resonance at the toe (centre over bandwidth)", Kind::logarithmic, Unit::none,
     0.5f, 20},
    {"sensitivity", "Sensitivity", "Auto mode: gain of the playing level that drives the sweep", Kind::continuous,
     Unit::db, -24, 36},
    {"attack", "Attack", "Rise time (10 to 90 %) of the sweep", Kind::logarithmic, Unit::ms, 1, 500},
    {"release", "Release", "Fall time (90 to 10 %) of the sweep", Kind::logarithmic, Unit::ms, 1, 2000},
    {"level", "Level", "Output level of the filtered signal", Kind::continuous, Unit::db, -30, 12},
    {"detector_mix", "Detector balance",
     "Right channel's share of the level that drives the sweep, left (0) to "
     "right (1)",
     Kind::continuous, Unit::coefficient, 0, 1},
};

inline constexpr const char* kModeLabels[2] = {"Auto", "Manual"};
inline constexpr const char* kToggleLabels[2] = {"Off", "On"};

// The control output after the inputs.
inline constexpr const char* kPositionSymbol = "position";

// The MIDI input, and the controller on it that moves the pedal. CC 11 (expression) is
// what expression pedals send by default; for controllers 0 to 31 the fine part of a
// 14-bit value comes on the controller 32 above. 120 to 127 are channel-mode messages.
inline constexpr const char* kMidiSymbol = "midi_in";
inline constexpr float kDefaultPedalCc = 11;
inline constexpr ControlPort kPedalCcPort = {
    "pedal_cc",
    "Pedal CC",
    "MIDI controller that moves the pedal, on any channel (0 to 31 also take the fine part "
    "on the controller 32 above)",
    Kind::integer,
    Unit::none,
    0,
    119};

// Port layout of the plugin with `channels` (1 or 2) audio channels.
struct PortLayout {
    std::uint32_t channels;
    std::uint32_t first_input() const { return 0; }
    std::uint32_t first_output() const { return channels; }
    std::uint32_t first_control() const { return 2 * channels; }
    std::uint32_t control_count() const { return channels == 2 ? kControlCount : kControlCount - 1; }
    std::uint32_t position_port() const { return first_control() + control_count(); }
    std::uint32_t midi_port() const { return position_port() + 1; }
    std::uint32_t pedal_cc_port() const { return position_port() + 2; }
    std::uint32_t port_count() const { return position_port() + 3; }
};

// `value` as the plugin uses it: within the port's range, a non-number replaced by
// `fallback`, integers and enumerations rounded to the nearest and toggles to 0 or 1. (The
// voicing's range is narrowed further to the voicings there are; see wah_voicing.h.)
inline float clamp_port(const ControlPort& p, float value, float fallback)
{
    if (!(value == value)) value = fallback;  // NaN
    if (value < p.minimum) value = p.minimum;
    if (value > p.maximum) value = p.maximum;
    if (p.kind == Kind::toggle) value = value > 0 ? 1.0f : 0.0f;  // lv2:toggled: above zero is on
    if (p.kind == Kind::enumeration || p.kind == Kind::integer) value = float(static_cast<std::int32_t>(value + 0.5f));
    return value;
}

inline float clamp_control(Control which, float value, float fallback)
{
    return clamp_port(kControls[which], value, fallback);
}

}  // namespace wahkern::lv2
