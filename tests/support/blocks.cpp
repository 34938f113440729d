/*
 * Builds coefficient blocks and plucked-string signals for the kernel tests from formulas and
 * seeds. The stereo block wraps the mono one, and jittering works on a copy, so the caller's block
 * stays as it was. Signals pass through one chain: guitar_signal fills in the note settings,
 * plucked_notes adds seeded noise, and plucked_tone computes each clean sample from its frame
 * number alone.
 */
#include "support/blocks.h"

#include <cmath>
#include <cstring>
#include <random>

namespace wahkern::test {

WahCoefficients realistic_block(bool auto_mode)
{
    const double fs = 48000.0, pi = 3.14159265358979323846;
    WahCoefficients c{};

    // Detector: band-pass around 700 Hz, Q 0.7, coefficients halved for the doubling section.
    const double w0 = 2 * pi * 700.0 / fs, alpha = std::sin(w0) / (2 * 0.7), a0 = 1 + alpha;
    c.det_b0 = float(0.5 * alpha / a0);
    c.det_b1 = 0.0f;
    c.det_b2 = float(-0.5 * alpha / a0);
    c.det_a1 = float(0.5 * -2 * std::cos(w0) / a0);
    c.det_a2 = float(0.5 * (1 - alpha) / a0);
    c.det_shift = 1;
    c.env_ceiling = 0.6f;
    c.env_floor = 0.02f;
    c.sens_gain = float(1.0 / (0.58 * 2.0));  // with sens_shift 1: 1 / (ceiling - floor)
    c.sens_shift = 1;
    c.auto_mode = auto_mode ? 1 : 0;
    c.manual_position = 0.35f;
    c.attack_coef = 0.995f;
    c.release_coef = 0.9993f;

    // Tuning values are 2 tan(pi f / fs): about 0.0589 at 450 Hz and 0.2900 at 2.2 kHz.
    const double l0 = 2 * std::tan(pi * 450.0 / fs), l1 = 2 * std::tan(pi * 2200.0 / fs);
    c.tune_c1 = 0.8f;
    c.tune_c2 = 0.3f;
    c.tune_c3 = -0.15f;
    c.tune_c4 = 0.04f;
    c.tune_c5 = 0.01f;
    // At control value 1 the polynomial equals the sum of its coefficients, here 1.0, so dividing
    // by that sum ends the sweep at l1; at 0 only the offset l0 is left.
    c.tune_scale = float((l1 - l0) / (0.8 + 0.3 - 0.15 + 0.04 + 0.01));
    c.tune_offset = float(l0);

    c.lowpass_mix_min = 0.02f;
    c.lowpass_mix_max = 0.005f;
    c.bandpass_mix_min = 1.0f / 16;
    c.bandpass_mix_max = 1.3f / 16;
    c.highpass_mix_min = 0.001f;
    c.highpass_mix_max = 0.004f;
    c.resonance_min = 3.0f / 16;
    c.resonance_max = 7.0f / 16;
    c.output_gain = 0.8f;
    c.bypass = 0;
    return c;
}

WahStereoCoefficients realistic_stereo_block(bool auto_mode, float detector_mix)
{
    WahStereoCoefficients c{};
    c.detector_mix = detector_mix;
    c.shared = realistic_block(auto_mode);
    return c;
}

WahCoefficients jittered_block(WahCoefficients c, std::mt19937& rng)
{
    std::uniform_real_distribution<float> factor(0.9f, 1.1f);
    float* words = reinterpret_cast<float*>(&c);
    // These are word positions in the struct, so adding or moving a field means redoing the list.
    // Skipped are 5, 9, 10 and 11, and whatever follows 29.
    for (int w : {0, 1, 2, 3, 4, 6, 7, 8, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}) {
        words[w] *= factor(rng);
    }
    return c;
}

double plucked_tone(const PluckedNotes& p, std::uint64_t frame)
{
    // Rounded to whole frames: 0.1875 s at 48 kHz gives 9000. It must come to at least 1, since it
    // divides below.
    const std::uint64_t note_frames = std::uint64_t(p.note_seconds * p.sample_rate + 0.5);
    const std::uint64_t note = frame / note_frames;
    const double t = double(frame % note_frames) / p.sample_rate;
    const double f = p.notes_hz[(p.first_note + note) % p.notes_hz.size()];
    double v = 0;
    for (int h = 1; h <= p.partials; ++h) {
        v += std::sin(2 * 3.14159265358979 * f * h * t) * std::exp(-t * (p.decay + h * p.decay_per_partial)) / h;
    }
    return p.level * v;
}

std::vector<float> plucked_notes(const PluckedNotes& p, std::size_t frames)
{
    std::mt19937 rng(p.seed);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // One draw per frame, in order, so a shorter signal is a prefix of a longer one with the
        // same settings.
        out[i] = float(plucked_tone(p, i) + p.level * p.noise * noise(rng));
    }
    return out;
}

std::vector<float> guitar_signal(std::size_t frames, std::uint32_t seed, float level)
{
    PluckedNotes p;
    // Seed 11 gives 110 * (1 + 4) = 550 Hz; seeds 7 apart share a pitch but not their noise.
    p.notes_hz = {110.0 * (1 + seed % 7)};
    p.level = 0.7 * level;
    // plucked_notes multiplies noise by p.level, so the 0.7 cancels and the noise peaks at 0.01 *
    // level.
    p.noise = 0.01 / 0.7;
    p.seed = seed;
    return plucked_notes(p, frames);
}

std::uint32_t bits(float value)
{
    std::uint32_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

}  // namespace wahkern::test
