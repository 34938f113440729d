// A short guitar-like riff, synthesised with plucked strings (Karplus-Strong), so that
// the demo needs no input file.
#pragma once

#include <cstdint>
#include <vector>

namespace wahwah {

struct RiffOptions {
    double sample_rate = 48000;
    double transpose = 0;     // semitones (-12: an octave down, for bass)
    std::uint32_t seed = 1;   // the pick noise; another seed is another take
    double detune_cents = 0;  // small offsets make a second take sound apart
};

// A two-bar sixteenth-note funk riff in E at 96 bpm, played twice (10 s), mono,
// peaking at 0.7.
std::vector<float> plucked_riff(const RiffOptions& options);

}  // namespace wahwah
