// Coefficient blocks and signals for kernel tests.
#pragma once

#include <wahkern/wahkern.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace wahkern::test {

// A realistic mono block at 48 kHz: a band-pass detector, a 450 Hz to 2.2 kHz sweep
// through every term of the tuning polynomial, a band-pass-led mix with some low- and
// high-pass, resonance rising along the sweep.
WahCoefficients realistic_block(bool auto_mode);

// The same as a stereo block with the given detector mix.
WahStereoCoefficients realistic_stereo_block(bool auto_mode, float detector_mix);

// `c` with each of its float words but the manual position multiplied by a factor of
// its own, uniform in [0.9, 1.1) from `rng`: a block near a musical setting that no
// formula was tuned to. Flags, shift counts and the manual position are left alone.
WahCoefficients jittered_block(WahCoefficients c, std::mt19937& rng);

// Seeded draws for randomised tests: the same seed gives the same cases on every run.
// Tests build their scenarios on it, drawing raw words from `rng` where they need them.
struct SeededRandom {
    std::mt19937 rng;
    explicit SeededRandom(std::uint32_t seed) : rng(seed) {}

    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
};

// Plucked notes, the tests' guitar: a new note every `note_seconds`, walking `notes_hz`
// from `first_note` (another channel, another take); each note `partials` harmonics, the
// h-th at 1/h of the fundamental and decaying as exp(-t (decay + h decay_per_partial)),
// t the time since the pluck; scaled to `level`, with uniform pick noise of `noise` times
// `level`, seeded. Where the bits must be the same on every C library, the golden test
// keeps its own signal without sin and exp.
struct PluckedNotes {
    std::vector<double> notes_hz = {110.0};
    double note_seconds = 0.1875;
    std::size_t first_note = 0;
    int partials = 6;
    double decay = 3.0;
    double decay_per_partial = 2.0;
    double level = 0.5;
    double noise = 0.0;
    std::uint32_t seed = 1;
    double sample_rate = 48000.0;
};

// The noiseless sample at `frame`: needs no state, any frame in any order.
double plucked_tone(const PluckedNotes& p, std::uint64_t frame);

// `frames` samples from frame 0, noise included.
std::vector<float> plucked_notes(const PluckedNotes& p, std::size_t frames);

// The kernel tests' usual signal: one note (110 Hz times 1 to 7, by seed) plucked every
// 187.5 ms, with a little noise.
std::vector<float> guitar_signal(std::size_t frames, std::uint32_t seed, float level = 0.5f);

// Bits of a float, for exact comparisons that also tell NaNs and signed zeros apart.
std::uint32_t bits(float value);

}  // namespace wahkern::test
