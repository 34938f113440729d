// From the plugins' control values to the designer's settings, and back for a preset.
//
// A voicing is one of the designer's presets taken as the starting point; the controls
// then set what they name. The two directions are kept side by side so that a factory
// preset, written as control values, gives back exactly the designer preset it came
// from (the Turtle writer checks this for every preset before it writes one).
#pragma once

#include "wah_ports.h"

#include <wahkern/host/designer.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace wahkern::lv2 {

using ControlValues = std::array<float, kControlCount>;

// How many voicings the plugins offer: the designer's presets, at most kMaxVoicings.
inline int voicing_count() { return int(std::min<std::size_t>(presets().size(), kMaxVoicings)); }

// The control values that ask for `preset`, which is voicing `index`.
inline ControlValues controls_for(const Preset& preset, int index)
{
    const WahSettings& s = preset.settings;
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

// The settings that control values `v` (already clamped) ask for, at `sample_rate`,
// starting from `base` (the voicing's preset settings). Sweep frequencies are held
// below 0.45 of the sample rate, which only low rates reach. Enabled is not a setting
// of the design: the plugin crossfades to the dry input itself, the effect running on
// underneath. Allocates nothing.
inline WahSettings settings_for(const ControlValues& v, const WahSettings& base, double sample_rate) noexcept
{
    WahSettings s = base;
    s.sample_rate = sample_rate;
    s.bypass = false;
    s.mode = v[kMode] == 0.0f ? WahMode::automatic : WahMode::manual;
    s.pedal = v[kPedal];
    s.low_hz = std::min(double(v[kLowHz]), 0.45 * sample_rate);
    s.high_hz = std::min(double(v[kHighHz]), 0.45 * sample_rate);
    s.q = {v[kQHeel], v[kQToe]};
    s.sensitivity_db = v[kSensitivity];
    s.attack_ms = v[kAttack];
    s.release_ms = v[kRelease];
    s.output_gain_db = v[kLevel];
    s.detector_mix = v[kDetectorMix];
    return s;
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
