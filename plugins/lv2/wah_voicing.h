// From the plugins' control values to the designer's settings, and back for a preset.
//
// A voicing is one of the designer's presets taken as the starting point; the controls
// then set what they name. The two directions are kept side by side so that a factory
// preset, written as control values, gives back exactly the preset file it came from
// (the Turtle writer checks this for every preset before it writes one).
#pragma once

#include "wah_ports.h"

#include <wahkern/host/designer.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace wahkern::lv2 {

using ControlValues = std::array<float, kControlCount>;

// How many voicings the plugins offer: the designer's presets, at most kMaxVoicings.
inline int voicing_count()
{
    return int(std::min<std::size_t>(presets().size(), kMaxVoicings));
}

// The control values that ask for settings `s` on voicing `index` (exactly, when the
// settings no control carries are the voicing's: the Turtle writer checks).
inline ControlValues controls_for(const WahSettings& s, int index)
{
    ControlValues v{};
    v[kEnabled] = s.bypass ? 0.0f : 1.0f;
    v[kVoicing] = float(index);
    v[kMode] = s.mode == WahMode::automatic ? 0.0f : 1.0f;
    v[kPedal] = float(s.pedal);
    v[kLowHz] = float(s.low_hz);
    v[kHighHz] = float(s.high_hz);
    v[kQHeel] = float(s.q.low);
    v[kQToe] = float(s.q.high);
    v[kSensitivity] = float(s.sensitivity_db);
    v[kAttack] = float(s.attack_ms);
    v[kRelease] = float(s.release_ms);
    v[kLevel] = float(s.output_gain_db);
    v[kDetectorMix] = float(s.detector_mix);
    return v;
}

// The same for a preset's settings.
inline ControlValues controls_for(const Preset& preset, int index)
{
    return controls_for(preset.settings, index);
}

// The Q for control value `q` at a sweep end of `centre_hz`: the designer refuses a Q
// of 2 x centre / rate or less (the band would pass half the sample rate), which the
// broadest Q and the highest toe reach at 22.05 kHz and below; such a Q is held 1 %
// above that limit, the broadest resonance there is, instead of leaving the design
// refused and the previous block (or, at the first design, the defaults) playing.
inline double q_for(float q, double centre_hz, double sample_rate) noexcept
{
    return std::max(double(q), 1.01 * (2 * centre_hz / sample_rate));
}

// The settings that control values `v` (already clamped) ask for, at `sample_rate`,
// starting from `base` (the voicing's preset settings). Sweep frequencies are held
// below 0.45 of the sample rate, which only low rates reach, and each Q above what its
// end's frequency can have (q_for): the designer accepts every setting it gives. Enabled
// is not a setting of the design: the plugin crossfades to the dry input itself, the
// effect running on underneath. Allocates nothing.
inline WahSettings settings_for(const ControlValues& v, const WahSettings& base, double sample_rate) noexcept
{
    WahSettings s = base;
    s.sample_rate = sample_rate;
    s.bypass = false;
    s.mode = v[kMode] == 0.0f ? WahMode::automatic : WahMode::manual;
    s.pedal = v[kPedal];
    s.low_hz = std::min(double(v[kLowHz]), 0.45 * sample_rate);
    s.high_hz = std::min(double(v[kHighHz]), 0.45 * sample_rate);
    s.q = {q_for(v[kQHeel], s.low_hz, sample_rate), q_for(v[kQToe], s.high_hz, sample_rate)};
    s.sensitivity_db = v[kSensitivity];
    s.attack_ms = v[kAttack];
    s.release_ms = v[kRelease];
    s.output_gain_db = v[kLevel];
    s.detector_mix = v[kDetectorMix];
    return s;
}

// The kernel's manual position for pedal travel `travel` (0 heel to 1 toe) under the
// voicing `base`: through the voicing's pedal taper, as the designer maps the pedal of
// the settings it designs (settings_for keeps the voicing's taper). The Pedal port and
// the MIDI controller both give travel. Allocates nothing.
inline float manual_position_for(const WahSettings& base, float travel) noexcept
{
    return float(taper_position(base.taper, travel));
}

// `value` for control `which` as the plugin uses it (see clamp_control), the voicing
// also held to the voicings there are.
inline float clamp_for_plugin(Control which, float value, float fallback, int voicings)
{
    value = clamp_control(which, value, fallback);
    if (which == kVoicing) value = std::min(value, float(voicings - 1));
    return value;
}

}  // namespace wahkern::lv2
