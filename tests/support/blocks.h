// Coefficient blocks and signals for kernel tests.
#pragma once

#include <wahkern/wahkern.h>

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

// A plucked-string-like test signal: decaying partials and a little noise, seeded.
std::vector<float> guitar_signal(std::size_t frames, std::uint32_t seed, float level = 0.5f);

// Bits of a float, for exact comparisons that also tell NaNs and signed zeros apart.
std::uint32_t bits(float value);

}  // namespace wahkern::test
