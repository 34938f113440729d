// What the benchmarks feed the kernel: a guitar-like signal (plucked notes with decaying
// partials over a little pick noise) and a pedal that rocks slowly heel to toe, with
// coefficient blocks from the designer's presets.
#pragma once

#include <wahkern/host/designer.h>
#include <wahkern/wah_blocks.h>

#include "support/blocks.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace wahkern::bench {

inline constexpr double kSampleRate = 48000.0;

// Two seconds of plucked notes: a new note every 250 ms walking a minor pentatonic, each
// with six decaying partials. Seeded, so every benchmark sees the same samples.
inline std::vector<float> guitar_signal(std::size_t frames, std::uint32_t seed)
{
    test::PluckedNotes p;
    p.notes_hz = {110.0, 130.8, 146.8, 164.8, 196.0, 220.0, 261.6, 293.7};
    p.note_seconds = 0.25;
    p.first_note = seed;
    p.decay = 4.0;
    p.decay_per_partial = 3.0;
    p.level = 0.4;
    p.noise = 0.003 / 0.4;
    p.seed = seed;
    p.sample_rate = kSampleRate;
    return test::plucked_notes(p, frames);
}

// Pedal position at frame `frame`: a triangle from heel (0) to toe (1) and back, once a
// second, as a foot rocking the pedal in time with the playing.
inline float pedal_position(std::size_t frame)
{
    const double phase = std::fmod(double(frame) / kSampleRate, 1.0);
    return float(phase < 0.5 ? 2 * phase : 2 - 2 * phase);
}

// The designer's blocks: the "funk" preset for auto mode (the player's level moves the
// wah), "classic" for manual mode (the pedal moves it).
inline WahCoefficients designed_block(bool auto_mode)
{
    WahSettings settings = find_preset(auto_mode ? "funk" : "classic").settings;
    settings.sample_rate = kSampleRate;
    return design(settings).block;
}

inline WahStereoCoefficients designed_stereo_block(bool auto_mode)
{
    WahSettings settings = find_preset(auto_mode ? "funk" : "classic").settings;
    settings.sample_rate = kSampleRate;
    settings.detector_mix = 0.5;
    return design(settings).stereo_block();
}

}  // namespace wahkern::bench
