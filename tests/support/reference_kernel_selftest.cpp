// Behavioural checks of the reference model on its own: properties of the effect that
// follow from what it is meant to do (unity-gain shares, bypass, denormal handling, the
// call contract), not restatements of its formulas.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "reference_kernel.h"
#include "support/blocks.h"
#include "support/mxcsr.h"

namespace wahkern::reference {
namespace {

// Runs the reference wah sample by sample through mono_frame and stereo_frame, and over strided
// buffers through mono_call and stereo_call. Tests take coefficients from fixed_filter, where
// nothing moves, or from sweeping_wah, where the input level moves the filter, and run them from a
// zeroed state that carries on from frame to frame. The call tests take their expected samples
// from the frame functions, so they examine only buffer, count and state handling. Two arithmetic
// variants appear: offset_arithmetic keeps the recursions slightly off zero in silence, while
// multi_core_arithmetic reaches exact zero under flush-to-zero.
constexpr double pi = 3.14159265358979323846;
constexpr double sample_rate = 48000.0;

// Comparing bit patterns is stricter than comparing floats: -0.0f equals 0.0f as a float but not
// as bits, and a NaN equals itself only as bits. The memcpy avoids the undefined behaviour of a
// pointer cast.
uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float from_bits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

using wahkern::test::MxcsrScope;

// MXCSR bits: ftz turns denormal results into zero, daz reads denormal operands as zero. Tests OR
// them onto the current register value so the rounding mode and exception masks stay as they were.
constexpr unsigned int ftz = 0x8000, daz = 0x40;

// A block with every share and the resonance chosen by the caller, a fixed centre
// frequency (L = 2 tan(pi f0 / fs), no sweep), manual mode with instant smoothing.
WahCoefficients fixed_filter(float lowpass, float bandpass, float highpass, float resonance, double centre_hz = 1000.0)
{
    WahCoefficients c{};
    c.det_b0 = 0.5f;  // a plain doubled pass-through as the detector
    c.env_ceiling = 1.0f;
    c.env_floor = 0.0f;
    c.sens_gain = 1.0f;
    c.auto_mode = 0;
    c.manual_position = 0.5f;
    // With both poles at zero the smoother reaches its target within one frame, so no control
    // glide mixes with the filter's own settling.
    c.attack_coef = 0.0f;
    c.release_coef = 0.0f;
    // A zero scale takes the tuning curve out, leaving tune_offset alone to set the frequency. For
    // 1000 Hz at 48 kHz it is 2 tan(0.06545), about 0.1311.
    c.tune_scale = 0.0f;
    c.tune_offset = static_cast<float>(2.0 * std::tan(pi * centre_hz / sample_rate));
    // Equal ends make each share independent of the control value, so manual_position has no
    // effect on the response.
    c.lowpass_mix_min = c.lowpass_mix_max = lowpass;
    c.bandpass_mix_min = c.bandpass_mix_max = bandpass;
    c.highpass_mix_min = c.highpass_mix_max = highpass;
    c.resonance_min = c.resonance_max = resonance;
    c.output_gain = 1.0f;
    c.bypass = 0;
    return c;
}

// A sweeping auto-mode block: a band-pass detector, a resonant wah over a tuning curve.
WahCoefficients sweeping_wah()
{
    WahCoefficients c{};
    c.det_b2 = -0.02f;
    c.det_b0 = 0.02f;
    c.det_b1 = 0.0f;
    c.det_a2 = 0.48f;
    c.det_a1 = -0.97f;
    c.det_shift = 2;
    c.env_ceiling = 0.8f;
    c.env_floor = 0.01f;
    // Half of 1 / (ceiling - floor), 0.633 instead of 1.266, and paired with a sens_shift of 1.
    c.sens_gain = 1.0f / (0.8f - 0.01f) / 2.0f;
    c.sens_shift = 1;
    c.auto_mode = 1;
    c.manual_position = 0.3f;
    c.attack_coef = 0.995f;
    c.release_coef = 0.9995f;
    c.tune_c5 = 0.01f;
    c.tune_c4 = -0.02f;
    c.tune_c3 = 0.05f;
    c.tune_c2 = 0.1f;
    c.tune_c1 = 0.3f;
    c.tune_scale = 1.0f;
    c.tune_offset = 0.05f;
    c.lowpass_mix_min = 0.01f;
    c.lowpass_mix_max = 0.0f;
    c.bandpass_mix_min = 0.0625f;
    c.bandpass_mix_max = 0.06f;
    c.highpass_mix_min = 0.0f;
    c.highpass_mix_max = 0.005f;
    c.resonance_min = 0.3f;
    c.resonance_max = 0.5f;
    c.output_gain = 0.9f;
    c.bypass = 0;
    return c;
}

// A G string plucked every 250 ms, its fundamental and second harmonic.
std::vector<float> guitar_like(std::size_t n)
{
    // A pluck lasts 12000 samples at 48 kHz, so the lengths requested in these tests, 48 to 6000,
    // all fall inside the first one.
    wahkern::test::PluckedNotes p;
    p.notes_hz = {196.0};
    p.note_seconds = 0.25;
    p.partials = 2;
    p.decay_per_partial = 0.0;
    p.level = 0.6;
    p.sample_rate = sample_rate;
    return wahkern::test::plucked_notes(p, n);
}

// The filter and detector memories of a mono state block, by name.
struct Word {
    const char* name;
    float value;
};

// Copies the values out, so a list describes the state at the moment of the call. Tests pick
// entries by comparing the name strings, so a renamed entry must be renamed there too. The
// reserved words and the cur_ shape values are left out because they are not signal memories.
std::vector<Word> memories(const WahState& s)
{
    return {{"det_x1", s.det_x1},          {"det_x2", s.det_x2},   {"det_y2", s.det_y2},   {"det_y1", s.det_y1},
            {"smooth1", s.smooth1},        {"smooth2", s.smooth2}, {"smooth3", s.smooth3}, {"smooth4", s.smooth4},
            {"wah_x1", s.wah_x1},          {"wah_x2", s.wah_x2},   {"wah_y2", s.wah_y2},   {"wah_y1", s.wah_y1},
            {"wah_residue", s.wah_residue}};
}

// Compares raw bytes, so zeros of different sign differ and reserved words count as well. The size
// must not exceed either object; one caller compares a mono state with the shared part of a stereo
// one.
bool same_words(const void* a, const void* b, std::size_t size)
{
    return std::memcmp(a, b, size) == 0;
}

// ---------------------------------------------------------------------------------

TEST(ReferenceKernel, BypassPassesEveryInputBitForBitWhileTheStateAdvances)
{
    WahCoefficients c = sweeping_wah();
    c.bypass = 1;
    const std::vector<float> inputs = {0.5f,
                                       -0.25f,
                                       from_bits(0x00000001u),  // smallest denormal
                                       from_bits(0x80400000u),  // negative denormal
                                       -0.0f,
                                       1e30f,
                                       0.75f};
    // Each arithmetic starts from a fresh state, so the checks that the state moved cannot be met
    // by leftovers of the previous pass.
    for (const Arithmetic& a : {offset_arithmetic, multi_core_arithmetic}) {
        WahState s{};
        for (float x : inputs) {
            EXPECT_EQ(bits(mono_frame(a, c, s, x)), bits(x));
        }
        // Bypass replaces only the output. The filter and smoother must still have run, or these
        // memories would have kept their initial zero.
        EXPECT_NE(s.wah_y1, 0.0f);
        EXPECT_NE(s.smooth4, 0.0f);

        WahStereoCoefficients sc{0.5f, c};
        WahStereoState ss{};
        for (float x : inputs) {
            // Opposite signs on the two sides make swapped channels show up in the bit comparison.
            const auto [l, r] = stereo_frame(a, sc, ss, x, -x);
            EXPECT_EQ(bits(l), bits(x));
            EXPECT_EQ(bits(r), bits(-x));
        }
        EXPECT_NE(ss.wahR_y1, 0.0f);
    }
}

TEST(ReferenceKernel, BypassCallCopiesASignallingNanUnchanged)
{
    WahCoefficients c = sweeping_wah();
    c.bypass = 1;
    // The first value is a signalling NaN because its quiet bit, 0x00400000, is clear. Any
    // arithmetic on it would set that bit and give 0x7fe00001, so only a plain copy passes. The
    // last value is a negative quiet NaN with a payload.
    float in[3] = {from_bits(0x7fa00001u), 0.25f, from_bits(0xffc00002u)};
    float out[3] = {};
    // The fields in order are the data pointer, the stride in samples, the valid word and two host
    // words.
    const PortBuffer ip{in, 1, 1, 0, 0}, op{out, 1, 1, 0, 0};
    WahState s{};
    mono_call(offset_arithmetic, &ip, 1, 3, &op, 1, &c, &s);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(bits(out[k]), bits(in[k])) << k;
    }
}

TEST(ReferenceKernel, LowpassAtUnityShareSettlesToAConstantInput)
{
    // A share of 1/16 is what gives unity gain; the band-pass and high-pass tests use the same
    // figure.
    const WahCoefficients c = fixed_filter(1.0f / 16, 0.0f, 0.0f, 0.05f);
    for (const Arithmetic& a : {offset_arithmetic, multi_core_arithmetic}) {
        for (float level : {0.5f, -0.3f, 1.0f}) {
            WahState s{};
            float y = 0.0f;
            // 20000 frames are about 0.42 s, long enough for the start-up transient to fall below
            // the 1e-5 tolerance.
            for (int k = 0; k < 20000; ++k) {
                y = mono_frame(a, c, s, level);
            }
            EXPECT_NEAR(y, level, 1e-5) << level;

            WahStereoCoefficients sc{0.25f, c};
            WahStereoState ss{};
            std::pair<float, float> lr{};
            for (int k = 0; k < 20000; ++k) {
                // Opposite levels show that each side settles to its own input. The detector mix
                // of 0.25 plays no part because the coefficients select manual mode.
                lr = stereo_frame(a, sc, ss, level, -level);
            }
            EXPECT_NEAR(lr.first, level, 1e-5);
            EXPECT_NEAR(lr.second, -level, 1e-5);
        }
    }
}

TEST(ReferenceKernel, BandpassAtUnityShareHasUnityGainAtTheCentreFrequency)
{
    const double f0 = 1000.0;
    const WahCoefficients c = fixed_filter(0.0f, 1.0f / 16, 0.0f, 0.1f, f0);
    WahState s{};
    double peak = 0.0;
    for (int k = 0; k < 40000; ++k) {
        // One period is exactly 48 samples, so the input's crest falls on a sample at k = 12, 60
        // and so on, and the largest sample is the true amplitude.
        const float x = static_cast<float>(std::sin(2 * pi * f0 * k / sample_rate));
        const float y = mono_frame(offset_arithmetic, c, s, x);
        // Only the last 2000 frames, about 41 periods, are measured, so the transient while the
        // resonance builds up cannot raise the peak.
        if (k >= 38000) peak = std::fmax(peak, std::fabs(y));
    }
    EXPECT_NEAR(peak, 1.0, 2e-3);

    // Two octaves above, the band-pass attenuates clearly.
    WahState s2{};
    double off_peak = 0.0;
    for (int k = 0; k < 40000; ++k) {
        const float x = static_cast<float>(std::sin(2 * pi * 4 * f0 * k / sample_rate));
        const float y = mono_frame(offset_arithmetic, c, s2, x);
        if (k >= 38000) off_peak = std::fmax(off_peak, std::fabs(y));
    }
    EXPECT_LT(off_peak, 0.5);
}

TEST(ReferenceKernel, HighpassAtUnityShareHasUnityGainAtHalfTheSampleRate)
{
    const WahCoefficients c = fixed_filter(0.0f, 0.0f, 1.0f / 16, 0.05f);
    WahState s{};
    float y = 0.0f, x = 0.0f;
    for (int k = 0; k < 20000; ++k) {
        // Alternating signs are the highest frequency the sample rate can carry, 24 kHz here.
        // Comparing y with the last x, which is -0.4, checks the sign as well as the gain.
        x = (k % 2 == 0) ? 0.4f : -0.4f;
        y = mono_frame(offset_arithmetic, c, s, x);
    }
    EXPECT_NEAR(y, x, 1e-5);
}

TEST(ReferenceKernel, SilenceStaysExactlyZeroWithoutTheOffsetAndTinyWithIt)
{
    const WahCoefficients c = sweeping_wah();
    // Holds for the whole test, so the offset run further down is also made with flush-to-zero on
    // and shows that the offset leaves normal numbers, not denormals that would be flushed.
    const MxcsrScope guard(_mm_getcsr() | ftz | daz);

    WahState quiet{};
    // Reserved words get recognisable values so that a frame that clears or overwrites them is
    // noticed.
    quiet.reserved0 = 0x11111111u;
    quiet.reserved3 = 0x33333333u;
    std::vector<float> outputs;
    for (int k = 0; k < 256; ++k) {
        outputs.push_back(mono_frame(multi_core_arithmetic, c, quiet, 0.0f));
    }
    for (const Word& w : memories(quiet)) {
        // Comparing with bit pattern 0 demands positive zero; a negative zero would fail.
        EXPECT_EQ(bits(w.value), 0u) << w.name;
    }
    for (float y : outputs)
        EXPECT_EQ(bits(y), 0u);
    // Control value 0: the shape values in force are their values at the zero end.
    EXPECT_EQ(quiet.cur_lowpass_mix, c.lowpass_mix_min);
    EXPECT_EQ(quiet.cur_bandpass_mix, c.bandpass_mix_min);
    EXPECT_EQ(quiet.cur_highpass_mix, c.highpass_mix_min);
    EXPECT_EQ(quiet.cur_resonance, c.resonance_min);
    EXPECT_EQ(quiet.reserved0, 0x11111111u);
    EXPECT_EQ(quiet.reserved3, 0x33333333u);

    WahState lifted{};
    float y = 0.0f;
    for (int k = 0; k < 256; ++k) {
        y = mono_frame(offset_arithmetic, c, lifted, 0.0f);
    }
    // These are the outputs of the recursions. The input memories are absent because they hold the
    // silent input itself, and wah_residue because it is a rounding error with no fixed level.
    // Each name must match an entry of memories() exactly, since an unmatched one checks nothing.
    for (const char* name : {"det_y2", "det_y1", "smooth1", "smooth2", "smooth3", "smooth4", "wah_y2", "wah_y1"}) {
        for (const Word& w : memories(lifted)) {
            if (std::strcmp(w.name, name) != 0) continue;
            EXPECT_NE(w.value, 0.0f) << w.name;
            EXPECT_LT(std::fabs(w.value), 1e-25f) << w.name;
            // The smallest normal float is about 1.2e-38, so a value can be far below 1e-25 and
            // still be normal.
            EXPECT_EQ(std::fpclassify(w.value), FP_NORMAL) << w.name;
        }
    }
    EXPECT_NE(y, 0.0f);
    EXPECT_LT(std::fabs(y), 1e-25f);
}

TEST(ReferenceKernel, DecayAfterAnImpulseReachesZeroOnlyWithoutTheOffset)
{
    WahCoefficients c = sweeping_wah();
    // A single pole of 0.9995 takes about 175000 frames to fall from 1 to the smallest normal
    // float, since ln(2^-126) is -87.3. At 0.99 it takes about 8700, which leaves the four
    // smoother stages ample room within 200000 frames.
    c.release_coef = 0.99f;

    // Without any guard the offset keeps every recursion out of the denormal range.
    {
        WahState s{};
        mono_frame(offset_arithmetic, c, s, 1.0f);
        for (int k = 0; k < 200000; ++k) {
            mono_frame(offset_arithmetic, c, s, 0.0f);
            for (const Word& w : memories(s)) {
                // The residue is the rounding error of y, below y's last place, and can
                // be arbitrarily small (even subnormal); it is not a recursion's level.
                if (std::strcmp(w.name, "wah_residue") == 0) continue;
                // ASSERT stops at the first bad word; EXPECT could report up to twelve failures a
                // frame for 200000 frames.
                ASSERT_NE(std::fpclassify(w.value), FP_SUBNORMAL) << w.name << " frame " << k;
                // Input memories hold the silent input; every recursion's output stays
                // lifted off zero.
                const bool recursion = std::strcmp(w.name, "det_y1") == 0 || std::strcmp(w.name, "smooth4") == 0 ||
                                       std::strcmp(w.name, "wah_y1") == 0;
                if (recursion) {
                    ASSERT_NE(w.value, 0.0f) << w.name << " frame " << k;
                }
            }
        }
    }
    // With flush-to-zero and denormals-are-zero and no offset everything ends at zero.
    {
        const MxcsrScope guard(_mm_getcsr() | ftz | daz);
        WahState s{};
        mono_frame(multi_core_arithmetic, c, s, 1.0f);
        // Starts nonzero so the final check depends on what the loop computed.
        float y = 1.0f;
        for (int k = 0; k < 200000; ++k) {
            y = mono_frame(multi_core_arithmetic, c, s, 0.0f);
        }
        for (const Word& w : memories(s)) {
            EXPECT_EQ(bits(w.value), 0u) << w.name;
        }
        EXPECT_EQ(bits(y), 0u);
    }
}

TEST(ReferenceKernel, MonoRoundsADenormalInputToZeroOnlyUnderTheFloatingPointGuard)
{
    const WahCoefficients c = sweeping_wah();
    // Both values have a zero exponent field and a nonzero mantissa, which makes them denormal.
    const float tiny = from_bits(0x00200000u);
    const float negative_tiny = from_bits(0x80200000u);

    WahState open{};
    mono_frame(offset_arithmetic, c, open, tiny);
    EXPECT_EQ(bits(open.det_x1), bits(tiny));
    EXPECT_EQ(bits(open.wah_x1), bits(tiny));

    // ftz alone must be enough. It acts only on results of arithmetic, so the stored sample has to
    // come out of an operation; a plain copy would keep 0x80200000.
    for (unsigned int mode : {ftz, ftz | daz}) {
        const MxcsrScope guard(_mm_getcsr() | mode);
        WahState s{};
        mono_frame(offset_arithmetic, c, s, negative_tiny);
        EXPECT_EQ(bits(s.det_x1), 0x80000000u) << mode;  // zero of the same sign
        EXPECT_EQ(bits(s.wah_x1), 0x80000000u) << mode;
    }
}

TEST(ReferenceKernel, StereoStoresEachChannelSampleAsReadEvenUnderTheGuard)
{
    WahStereoCoefficients sc{0.5f, sweeping_wah()};
    // The magnitudes differ so that an equal mix does not cancel: half of 1 unit minus half of 3
    // units, in steps of 0x00100000, leaves -1 unit, which is still denormal.
    const float tiny_left = from_bits(0x00100000u), tiny_right = from_bits(0x80300000u);
    {
        WahStereoState ss{};
        stereo_frame(offset_arithmetic, sc, ss, tiny_left, tiny_right);
        EXPECT_EQ(bits(ss.shared.wah_x1), bits(tiny_left));
        EXPECT_EQ(bits(ss.wahR_x1), bits(tiny_right));
        // The single-precision mix of two denormals is a denormal, kept unguarded.
        EXPECT_EQ(std::fpclassify(ss.shared.det_x1), FP_SUBNORMAL);
    }
    {
        const MxcsrScope guard(_mm_getcsr() | ftz | daz);
        WahStereoState ss{};
        stereo_frame(offset_arithmetic, sc, ss, tiny_left, tiny_right);
        EXPECT_EQ(bits(ss.shared.wah_x1), bits(tiny_left));
        EXPECT_EQ(bits(ss.wahR_x1), bits(tiny_right));
        // A float comparison, so a flushed mix may be zero of either sign.
        EXPECT_EQ(ss.shared.det_x1, 0.0f);
    }
}

TEST(ReferenceKernel, ShapeValuesInForceFollowTheControlValue)
{
    WahCoefficients c = sweeping_wah();
    c.auto_mode = 0;
    c.attack_coef = 0.0f;  // the smoother jumps straight to a rising target

    // Control value 1: the values at the one end, exactly.
    c.manual_position = 1.0f;
    WahState s{};
    mono_frame(offset_arithmetic, c, s, 0.1f);
    // With a zero attack pole one frame carries the target through all four stages, so the first
    // and the last already agree.
    EXPECT_EQ(s.smooth1, 1.0f);
    EXPECT_EQ(s.smooth4, 1.0f);
    EXPECT_EQ(s.cur_lowpass_mix, c.lowpass_mix_max);
    EXPECT_EQ(s.cur_bandpass_mix, c.bandpass_mix_max);
    EXPECT_EQ(s.cur_highpass_mix, c.highpass_mix_max);
    EXPECT_EQ(s.cur_resonance, c.resonance_max);

    // Control value 1/2: the midpoints, rounded once.
    c.manual_position = 0.5f;
    WahState h{};
    mono_frame(offset_arithmetic, c, h, 0.1f);
    EXPECT_EQ(h.smooth4, 0.5f);
    auto midpoint = [](float a, float b) {
        // The sum and the halving are exact in double for these coefficients, so the cast is the
        // only rounding and the results can be compared for equality.
        return static_cast<float>((static_cast<double>(a) + static_cast<double>(b)) / 2);
    };
    EXPECT_EQ(h.cur_lowpass_mix, midpoint(c.lowpass_mix_min, c.lowpass_mix_max));
    EXPECT_EQ(h.cur_bandpass_mix, midpoint(c.bandpass_mix_min, c.bandpass_mix_max));
    EXPECT_EQ(h.cur_highpass_mix, midpoint(c.highpass_mix_min, c.highpass_mix_max));
    EXPECT_EQ(h.cur_resonance, midpoint(c.resonance_min, c.resonance_max));

    // Any other control value: between the ends, at the matching fraction of the way.
    c.manual_position = 0.3f;
    WahState g{};
    mono_frame(offset_arithmetic, c, g, 0.1f);
    const double F = g.smooth4;
    EXPECT_EQ(g.smooth4, 0.3f);
    // At 0.3 the resonance is 0.3 + 0.2 * 0.3 = 0.36 and the band-pass share 0.0625 - 0.0025 * 0.3
    // = 0.06175. The tolerances allow a few float steps, which are about 3e-8 and 4e-9 wide at
    // those sizes.
    EXPECT_NEAR(g.cur_resonance, c.resonance_min + (c.resonance_max - c.resonance_min) * F, 1e-7);
    EXPECT_NEAR(g.cur_bandpass_mix, c.bandpass_mix_min + (c.bandpass_mix_max - c.bandpass_mix_min) * F, 1e-8);

    // A manual position below the floor is raised to 0.001.
    c.manual_position = 0.0f;
    WahState z{};
    mono_frame(offset_arithmetic, c, z, 0.1f);
    EXPECT_EQ(z.smooth4, 0.001f);
}

TEST(ReferenceKernel, SmootherRisesWithTheAttackPoleAndFallsWithTheRelease)
{
    WahCoefficients c = sweeping_wah();
    c.auto_mode = 0;
    c.manual_position = 0.8f;
    c.attack_coef = 0.9f;
    c.release_coef = 0.0f;
    WahState s{};
    float previous = 0.0f;
    for (int k = 0; k < 400; ++k) {
        mono_frame(offset_arithmetic, c, s, 0.0f);
        // The rise must approach the target from below without overshoot.
        EXPECT_LE(s.smooth4, 0.8f);
        if (k < 100) {  // well short of the target, where rounding cannot reorder them
            EXPECT_GT(s.smooth4, previous);
            EXPECT_GE(s.smooth1, s.smooth2);  // earlier stages lead
            EXPECT_GE(s.smooth2, s.smooth3);
            EXPECT_GE(s.smooth3, s.smooth4);
        }
        previous = s.smooth4;
    }
    // 0.9 to the 400th power is about 5e-19, so even four stages in a row have converged.
    EXPECT_NEAR(s.smooth4, 0.8f, 1e-6);

    // A falling target with a zero release pole: one frame to get there.
    c.manual_position = 0.2f;
    // Continues from the state left near 0.8, which makes the new target a fall and selects the
    // release pole.
    mono_frame(offset_arithmetic, c, s, 0.0f);
    EXPECT_EQ(s.smooth1, 0.2f);
    EXPECT_EQ(s.smooth4, 0.2f);
}

TEST(ReferenceKernel, EnvelopeAboveTheCeilingDrivesTheWahToItsFarEnd)
{
    WahCoefficients c = sweeping_wah();
    c.det_b2 = 0.0f;
    c.det_b1 = 0.0f;
    c.det_a2 = 0.0f;
    c.det_a1 = 0.0f;
    c.det_b0 = 0.5f;  // d = x
    c.det_shift = 0;
    c.env_ceiling = 0.6f;
    c.env_floor = 0.1f;
    c.sens_gain = 2.0f;  // 1 / (ceiling - floor)
    c.sens_shift = 0;
    c.attack_coef = 0.0f;
    // Without the ceiling, 0.9 would give (0.9 - 0.1) * 2 = 1.6; held at 0.6 it gives exactly 1.
    // The negative input shows that the level is taken without its sign.
    for (float x : {0.9f, -3.0f, 100.0f}) {
        WahState s{};
        mono_frame(offset_arithmetic, c, s, x);
        EXPECT_NEAR(s.smooth4, 1.0f, 1e-6) << x;
        WahStereoState ss{};
        // A mix of 0 lets the detector hear only the left side, which is why x goes there.
        stereo_frame(offset_arithmetic, WahStereoCoefficients{0.0f, c}, ss, x, 0.0f);
        EXPECT_NEAR(ss.shared.smooth4, 1.0f, 1e-6) << x;
    }
    // Halfway between floor and ceiling gives half the sweep.
    WahState s{};
    // (0.35 - 0.1) * 2 = 0.5.
    mono_frame(offset_arithmetic, c, s, 0.35f);
    EXPECT_NEAR(s.smooth4, 0.5f, 1e-6);
}

TEST(ReferenceKernel, ShiftCountsUseOnlyTheirLowFiveBits)
{
    WahCoefficients a = sweeping_wah(), b = sweeping_wah();
    a.det_shift = 1;
    // 33 & 31 is 1 and 32 & 31 is 0, matching the counts in a. In C++ a shift of a 32-bit value by
    // 32 or more is undefined, so the count has to be reduced before it is used.
    b.det_shift = 33;
    a.sens_shift = 0;
    b.sens_shift = 32;
    WahState sa{}, sb{};
    const std::vector<float> signal = guitar_like(2000);
    for (float x : signal) {
        EXPECT_EQ(bits(mono_frame(offset_arithmetic, a, sa, x)), bits(mono_frame(offset_arithmetic, b, sb, x)));
    }
    EXPECT_TRUE(same_words(&sa, &sb, sizeof sa));
}

TEST(ReferenceKernel, StereoWithOneSignalOnBothSidesMatchesMono)
{
    WahCoefficients c = sweeping_wah();
    c.env_ceiling = 1e6f;  // keep the envelope below the ceiling
    // The two inputs are equal, so the detector gets the same signal as in mono and the whole
    // shared block can be compared word for word.
    const WahStereoCoefficients sc{0.0f, c};
    const std::vector<float> signal = guitar_like(6000);
    for (const Arithmetic& a : {offset_arithmetic, multi_core_arithmetic}) {
        WahState mono{};
        WahStereoState stereo{};
        for (float x : signal) {
            const float y = mono_frame(a, c, mono, x);
            const auto [l, r] = stereo_frame(a, sc, stereo, x, x);
            ASSERT_EQ(bits(l), bits(y));
            ASSERT_EQ(bits(r), bits(y));
        }
        EXPECT_TRUE(same_words(&mono, &stereo.shared, sizeof mono));
        // The right filter keeps its own memories outside the shared block, so they are compared
        // one by one.
        EXPECT_EQ(bits(stereo.wahR_y1), bits(mono.wah_y1));
        EXPECT_EQ(bits(stereo.wahR_residue), bits(mono.wah_residue));
    }
}

TEST(ReferenceKernel, DetectorMixFollowsTheWeightedChannel)
{
    WahCoefficients c = sweeping_wah();
    c.env_ceiling = 1e6f;  // keep the envelope below the ceiling
    const std::vector<float> loud = guitar_like(4000);
    const std::vector<float> quiet(loud.size(), 0.0f);
    // All on the right: the control path sees only the right input.
    WahStereoState right_only{};
    WahState mono{};
    for (std::size_t k = 0; k < loud.size(); ++k) {
        stereo_frame(offset_arithmetic, WahStereoCoefficients{1.0f, c}, right_only, quiet[k], loud[k]);
        mono_frame(offset_arithmetic, c, mono, loud[k]);
    }
    EXPECT_EQ(bits(right_only.shared.smooth4), bits(mono.smooth4));
    // Rules out the trivial match in which both control paths stayed at rest.
    EXPECT_GT(right_only.shared.smooth4, 0.01f);
    // The right filter saw the signal, the left one silence.
    EXPECT_GT(std::fabs(right_only.wahR_y1) + std::fabs(right_only.wahR_y2), 0.0f);
    // Not compared with zero, because the offset keeps even a silent filter slightly above it.
    EXPECT_LT(std::fabs(right_only.shared.wah_y1), 1e-20f);
}

TEST(ReferenceKernel, MonoCallContract)
{
    const WahCoefficients c = sweeping_wah();
    const std::vector<float> signal = guitar_like(64);
    const float marker = -7.0f;

    // Not valid: nothing at all is written.
    {
        std::vector<float> in = signal, out(64, marker);
        PortBuffer ip{in.data(), 1, 0, 0, 0}, op{out.data(), 1, 1, 0, 0};
        WahState s{};
        s.reserved1 = 5;
        const WahState before = s;
        mono_call(offset_arithmetic, &ip, 1, 64, &op, 1, &c, &s);
        // Only the value 1 counts as valid; 2 is refused just like 0.
        ip.valid = 2;
        mono_call(offset_arithmetic, &ip, 1, 64, &op, 1, &c, &s);
        for (float y : out)
            EXPECT_EQ(y, marker);
        EXPECT_TRUE(same_words(&before, &s, sizeof s));
    }
    // Wrong input count: silence at the output stride, state untouched.
    {
        std::vector<float> in = signal, out(64, marker);
        PortBuffer ip{in.data(), 1, 1, 0, 0}, op{out.data(), 2, 1, 0, 0};
        WahState s{};
        // One frame of signal makes the state nonzero, so a call that reset it would be caught.
        mono_frame(offset_arithmetic, c, s, 0.5f);
        const WahState before = s;
        mono_call(offset_arithmetic, &ip, 2, 16, &op, 1, &c, &s);
        for (int k = 0; k < 64; ++k) {
            // Sixteen frames at stride 2 cover slots 0, 2, ... 30. The odd slots between them and
            // everything from 32 on must keep the marker.
            if (k % 2 == 0 && k < 32) {
                EXPECT_EQ(bits(out[k]), 0u) << k;
            } else {
                EXPECT_EQ(out[k], marker) << k;
            }
        }
        EXPECT_TRUE(same_words(&before, &s, sizeof s));
    }
    // Normal call, output_count ignored, output stride 2, then the same thing in place
    // and walking both buffers backwards.
    std::vector<float> expected(64);
    {
        WahState s{};
        for (int k = 0; k < 64; ++k)
            expected[k] = mono_frame(offset_arithmetic, c, s, signal[k]);
    }
    {
        std::vector<float> in = signal, out(128, marker);
        PortBuffer ip{in.data(), 1, 1, 0, 0}, op{out.data(), 2, 1, 0, 0};
        WahState s{};
        // The output count of 0 is deliberate: unlike the input count, it does not stop the call.
        mono_call(offset_arithmetic, &ip, 1, 64, &op, 0, &c, &s);
        for (int k = 0; k < 64; ++k) {
            EXPECT_EQ(bits(out[2 * k]), bits(expected[k])) << k;
            EXPECT_EQ(out[2 * k + 1], marker) << k;
        }
    }
    {
        std::vector<float> buffer = signal;
        PortBuffer p{buffer.data(), 1, 1, 0, 0};
        WahState s{};
        // One port serves as input and output, so each sample has to be read before its slot is
        // overwritten.
        mono_call(offset_arithmetic, &p, 1, 64, &p, 1, &c, &s);
        for (int k = 0; k < 64; ++k)
            EXPECT_EQ(bits(buffer[k]), bits(expected[k])) << k;
    }
    {
        std::vector<float> in(signal.rbegin(), signal.rend()), out(64, marker);
        // With a negative stride the data pointer names the first sample processed, here the last
        // element. The input is stored reversed, so walking it backwards feeds the signal in its
        // normal order.
        PortBuffer ip{in.data() + 63, -1, 1, 0, 0}, op{out.data() + 63, -1, 1, 0, 0};
        WahState s{};
        mono_call(offset_arithmetic, &ip, 1, 64, &op, 1, &c, &s);
        for (int k = 0; k < 64; ++k)
            EXPECT_EQ(bits(out[63 - k]), bits(expected[k])) << k;
    }
    // Stride 0 reads one sample over and over and leaves the last frame's output.
    {
        float in = 0.25f, out = marker;
        PortBuffer ip{&in, 0, 1, 0, 0}, op{&out, 0, 1, 0, 0};
        WahState s{}, t{};
        mono_call(offset_arithmetic, &ip, 1, 10, &op, 1, &c, &s);
        float last = 0.0f;
        for (int k = 0; k < 10; ++k)
            last = mono_frame(offset_arithmetic, c, t, 0.25f);
        EXPECT_EQ(bits(out), bits(last));
        EXPECT_TRUE(same_words(&s, &t, sizeof s));
    }
    // Zero or negative frame counts process nothing.
    {
        std::vector<float> in = signal, out(64, marker);
        PortBuffer ip{in.data(), 1, 1, 0, 0}, op{out.data(), 1, 1, 0, 0};
        WahState s{};
        mono_call(offset_arithmetic, &ip, 1, 0, &op, 1, &c, &s);
        mono_call(offset_arithmetic, &ip, 1, -3, &op, 1, &c, &s);
        // The silence written for a wrong input count also follows the frame count, so a negative
        // count writes nothing here either.
        mono_call(offset_arithmetic, &ip, 2, -3, &op, 1, &c, &s);
        for (float y : out)
            EXPECT_EQ(y, marker);
        const WahState zero{};
        EXPECT_TRUE(same_words(&zero, &s, sizeof s));
    }
}

TEST(ReferenceKernel, StereoCallContract)
{
    const WahStereoCoefficients sc{0.3f, sweeping_wah()};
    const std::vector<float> left = guitar_like(48);
    std::vector<float> right(left.size());
    // 7 and 48 share no factor, so this visits each left sample once in a different order. The
    // right channel then differs from the left, and mixing them up changes the result.
    for (std::size_t k = 0; k < right.size(); ++k)
        right[k] = 0.5f * left[(k * 7) % left.size()];
    const float marker = -7.0f;

    std::vector<float> want_l(48), want_r(48);
    {
        WahStereoState ss{};
        for (int k = 0; k < 48; ++k) {
            const auto [l, r] = stereo_frame(offset_arithmetic, sc, ss, left[k], right[k]);
            want_l[k] = l;
            want_r[k] = r;
        }
    }
    // Counts other than 2, or an invalid first input: nothing written.
    const struct {
        // Each row breaks one condition and keeps the others right. Unlike the mono call, a wrong
        // input count leaves the outputs unwritten instead of silent, and the output count
        // matters.
        int32_t inputs, outputs, valid;
    } ignored[] = {{1, 2, 1}, {3, 2, 1}, {2, 1, 1}, {2, 3, 1}, {2, 2, 0}, {2, 2, 2}};
    for (const auto& call : ignored) {
        std::vector<float> li = left, ri = right, lo(48, marker), ro(48, marker);
        PortBuffer in[2] = {{li.data(), 1, call.valid, 0, 0}, {ri.data(), 1, 1, 0, 0}};
        PortBuffer out[2] = {{lo.data(), 1, 1, 0, 0}, {ro.data(), 1, 1, 0, 0}};
        WahStereoState ss{};
        stereo_call(offset_arithmetic, in, call.inputs, 48, out, call.outputs, &sc, &ss);
        for (int k = 0; k < 48; ++k) {
            EXPECT_EQ(lo[k], marker);
            EXPECT_EQ(ro[k], marker);
        }
        const WahStereoState zero{};
        EXPECT_TRUE(same_words(&zero, &ss, sizeof ss));
    }
    // Four different strides; the second input's valid word is not consulted.
    {
        std::vector<float> li(48), ri(96, marker), lo(144, marker), ro(48, marker);
        for (int k = 0; k < 48; ++k) {
            li[k] = left[k];
            ri[2 * k] = right[k];
        }
        // The unused slots of the right input hold the marker, so reading it at the wrong stride
        // would change both the output and the detector.
        PortBuffer in[2] = {{li.data(), 1, 1, 0, 0}, {ri.data(), 2, 0, 0, 0}};
        // The outputs' valid words are 0 and the call must still write them.
        PortBuffer out[2] = {{lo.data(), 3, 0, 0, 0}, {ro.data() + 47, -1, 0, 0, 0}};
        WahStereoState ss{};
        stereo_call(offset_arithmetic, in, 2, 48, out, 2, &sc, &ss);
        for (int k = 0; k < 48; ++k) {
            EXPECT_EQ(bits(lo[3 * k]), bits(want_l[k])) << k;
            EXPECT_EQ(lo[3 * k + 1], marker);
            EXPECT_EQ(bits(ro[47 - k]), bits(want_r[k])) << k;
        }
    }
    // Crossed in place: left output into the right input's buffer and vice versa.
    {
        std::vector<float> a = left, b = right;
        PortBuffer in[2] = {{a.data(), 1, 1, 0, 0}, {b.data(), 1, 1, 0, 0}};
        // Both inputs of a frame must be read before either output is written; otherwise the left
        // result would land in b[k] before the right channel had read it.
        PortBuffer out[2] = {{b.data(), 1, 1, 0, 0}, {a.data(), 1, 1, 0, 0}};
        WahStereoState ss{};
        stereo_call(offset_arithmetic, in, 2, 48, out, 2, &sc, &ss);
        for (int k = 0; k < 48; ++k) {
            EXPECT_EQ(bits(b[k]), bits(want_l[k])) << k;
            EXPECT_EQ(bits(a[k]), bits(want_r[k])) << k;
        }
    }
    // Both outputs on one buffer: the right channel's samples win.
    {
        std::vector<float> li = left, ri = right, o(48, marker);
        PortBuffer in[2] = {{li.data(), 1, 1, 0, 0}, {ri.data(), 1, 1, 0, 0}};
        // The right sample of a frame has to be written after the left one for it to remain in the
        // shared slot.
        PortBuffer out[2] = {{o.data(), 1, 1, 0, 0}, {o.data(), 1, 1, 0, 0}};
        WahStereoState ss{};
        stereo_call(offset_arithmetic, in, 2, 48, out, 2, &sc, &ss);
        for (int k = 0; k < 48; ++k)
            EXPECT_EQ(bits(o[k]), bits(want_r[k])) << k;
    }
}

}  // namespace
}  // namespace wahkern::reference
